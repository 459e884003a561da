#pragma once

#include <array>
#include <chrono>

#include "agent/config/system_group_config.hpp"
#include "agent/framework/provider.hpp"
#include "agent/framework/provider_install.hpp"

namespace quarvel::agent {

// The seven RFC 1213 system scalars, from the configuration and the agent's start instant.
// Immutable after construction; read-only.
class SystemGroup final : public ManagedObjectProvider {
public:
    using Clock = std::chrono::steady_clock;

    static SystemGroup with_clock(config::SystemGroupConfig config, Clock::time_point start);

    // The value at position 0 (sysDescr) to 6 (sysServices).
    snmp::Value value(std::size_t position) const;

    const ProviderDescriptor& descriptor() const override { return descriptor_; }
    ManagedResult<std::vector<snmp::Oid>> instance_oids() const override;
    ManagedResult<std::optional<snmp::Value>> get(const RequestContext& context,
                                                  const snmp::Oid& oid) const override;

private:
    SystemGroup(config::SystemGroupConfig config, Clock::time_point start);

    config::SystemGroupConfig config_;
    std::array<snmp::Oid, 7> instances_;
    ProviderDescriptor descriptor_;
    Clock::time_point start_;
};

// Serves the system group, its sysUpTime counted from the assembly's start.
ManagedResult<void> install_system_group(ProviderAssembly& assembly);

// Hundredths of a second in `elapsed`, rounded down and clamped to 4294967295.
std::uint32_t uptime_ticks(std::chrono::nanoseconds elapsed);

} // namespace quarvel::agent

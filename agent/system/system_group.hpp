#pragma once

#include <array>

#include "agent/config/system_group_config.hpp"
#include "agent/framework/provider_install.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/framework/registry/provider.hpp"

namespace quarvel::agent::system {

// The seven RFC 1213 system scalars, from the configuration and the agent's start instant.
// Immutable after construction; read-only.
class SystemGroup final : public ManagedObjectProvider {
public:
    // sysUpTime counts from `start` on `clock`, which outlives the group.
    SystemGroup(config::SystemGroupConfig config, const RefreshClock& clock,
                RefreshClock::TimePoint start);

    // The value at position 0 (sysDescr) to 6 (sysServices).
    snmp::Value value(std::size_t position) const;

    // ManagedObjectProvider
    const ProviderDescriptor& descriptor() const override { return descriptor_; }
    ManagedResult<std::vector<snmp::Oid>> instance_oids() const override;
    ManagedResult<std::optional<snmp::Value>> get(const RequestContext& context,
                                                  const snmp::Oid& oid) const override;

private:
    config::SystemGroupConfig config_;
    std::array<snmp::Oid, 7> instances_;
    ProviderDescriptor descriptor_;
    const RefreshClock& clock_;
    RefreshClock::TimePoint start_;
};

// Serves the system group, its sysUpTime counted from the assembly's start on its clock.
ManagedResult<void> install(ProviderAssembly& assembly);

} // namespace quarvel::agent::system

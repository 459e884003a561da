#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/framework/provider_install.hpp"
#include "agent/framework/registry/provider.hpp"
#include "agent/framework/table/publisher.hpp"
#include "mib/model.hpp"
#include "mib/registry.hpp"

namespace quarvel::agent::host_system {

// The values of one refresh, replaced whole.
struct HostSystemSample {
    snmp::Bytes date;
    std::string initial_load_parameters; // at most 128 octets
    std::uint32_t user_count = 0;
    std::uint32_t process_count = 0;
    std::int32_t max_processes = 0;

    // What the group serves before its first refresh: an unknown date, nothing else.
    static HostSystemSample initial();
};

inline constexpr std::size_t scalar_count = 7;

// The seven hrSystem scalars, and the group's publish step. hrSystemUptime is the host's uptime
// at the moment of the read, so it is read from the host then: a value published with the
// group's refresh would be up to an interval old. That makes the group a provider read through
// get(), which reads hrSystemInitialLoadDevice from the storage group's cell and the others from
// the published sample. Read-only.
class HostSystemGroup final : public ManagedObjectProvider {
public:
    // `instances` are the scalars' instance OIDs in hrSystem order; `initial_load_device` is
    // written by the storage group, when there is one; /proc/uptime is read under `root`.
    HostSystemGroup(std::array<snmp::Oid, scalar_count> instances,
                    std::shared_ptr<const InitialLoadDevice> initial_load_device,
                    std::filesystem::path root);

    // Serves `sample` from now on.
    void publish(HostSystemSample sample) { sample_.replace(std::move(sample)); }

    // ManagedObjectProvider
    const ProviderDescriptor& descriptor() const override { return descriptor_; }
    ManagedResult<std::vector<snmp::Oid>> instance_oids() const override;
    ManagedResult<std::optional<snmp::Value>> get(const RequestContext& context,
                                                  const snmp::Oid& oid) const override;

private:
    std::optional<snmp::Value> value(std::size_t position) const;

    ProviderDescriptor descriptor_;
    std::array<snmp::Oid, scalar_count> instances_;
    std::shared_ptr<const InitialLoadDevice> initial_load_device_;
    std::filesystem::path root_;
    Publisher<HostSystemSample> sample_{HostSystemSample::initial()};
};

// The instance OID (".0" appended) of the scalar `name` ("MODULE::object"), checked to be a
// readable scalar of base syntax `required`; a schema error naming what is wrong otherwise.
ManagedResult<snmp::Oid> resolve_scalar(const mib::MibRegistry& registry, std::string_view name,
                                        mib::BaseSyntax required);

// Resolves the seven scalars in hrSystem order and checks that their OIDs increase strictly.
ManagedResult<std::array<snmp::Oid, scalar_count>>
resolve_scalars(const mib::MibRegistry& registry);

// Hundredths of a second in `seconds`, saturating at 4294967295.
std::uint32_t uptime_hundredths(std::uint64_t seconds);

} // namespace quarvel::agent::host_system

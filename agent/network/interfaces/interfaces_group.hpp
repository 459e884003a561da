#pragma once

// The interfaces group: ifNumber.0, ifTable and ifXTable, served from the snapshot its refresh
// job replaces every interval.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "agent/framework/refresh/refreshed_table.hpp"
#include "agent/framework/registry/provider.hpp"
#include "agent/network/interfaces/interface_snapshot.hpp"
#include "mib/registry.hpp"

namespace quarvel::agent::interfaces {

class InterfacesGroup final : public ManagedObjectProvider {
public:
    // Resolves ifNumber and the two table schemas in `mibs` and serves the snapshot of `samples`,
    // every change time stamp 0.
    static ManagedResult<std::shared_ptr<InterfacesGroup>>
    create(const mib::MibRegistry& mibs, std::vector<InterfaceSample> samples, std::uint32_t now);

    // The group's registration, once the registry has it.
    void set_registration(RegistrationHandle handle);

    // Serves the snapshot of `samples` at `now` (ticks since start). On a failed build, or when
    // the registry refuses the new instances, the current snapshot stays. Only the group's
    // refresh job publishes: calls never overlap.
    ManagedResult<void> publish(std::vector<InterfaceSample> samples, std::uint32_t now);

    // ManagedObjectProvider
    const ProviderDescriptor& descriptor() const override { return descriptor_; }
    ManagedResult<std::vector<snmp::Oid>> instance_oids() const override;
    // Counter64 instances do not exist for SNMPv1 requests.
    ManagedResult<std::optional<snmp::Value>> get(const RequestContext& context,
                                                  const snmp::Oid& oid) const override;
    std::shared_ptr<const SnapshotTable> published_table() const override {
        return table_.current();
    }
    bool serves(const RequestContext& context, const snmp::Value& value) const override;

    // `first` built from `samples`.
    InterfacesGroup(snmp::Oid if_number_oid, InterfaceColumns columns, InterfaceSnapshot first,
                    std::vector<InterfaceSample> samples);

private:
    static ProviderDescriptor group_descriptor();

    ProviderDescriptor descriptor_;
    snmp::Oid if_number_oid_;
    InterfaceColumns columns_;
    RefreshedTable table_;
    // What the served rows remember, and the samples they were built from (the same samples
    // build the same rows again); read and replaced by the publisher alone.
    InterfaceRowStates row_states_;
    std::vector<InterfaceSample> samples_;
};

} // namespace quarvel::agent::interfaces

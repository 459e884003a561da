#pragma once

// The interfaces group: ifNumber.0, ifTable and ifXTable, written from each collection's samples
// and published through the group's tables.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "agent/framework/refresh/refreshed_table_provider.hpp"
#include "agent/network/interfaces/interface_snapshot.hpp"
#include "mib/registry.hpp"

namespace quarvel::agent::interfaces {

// The publish step of the interfaces group. Read-only.
class InterfacesGroup {
public:
    // Resolves ifNumber and the two table schemas in `mibs` and makes the group's tables, which
    // serve the snapshot of `samples`, every change time stamp 0, until the group publishes.
    static ManagedResult<std::shared_ptr<InterfacesGroup>>
    create(const mib::MibRegistry& mibs, std::vector<InterfaceSample> samples);

    // Serves the snapshot of `samples` at `now` (ticks since start). On a failed build, or when
    // the registry refuses the new instances, the current snapshot stays. Only the group's
    // refresh job publishes: calls never overlap.
    ManagedResult<void> publish(std::vector<InterfaceSample> samples, std::uint32_t now);

    // The provider the registry serves the group's instances from. Counter64 instances do not
    // exist for SNMPv1 requests.
    const std::shared_ptr<RefreshedTableProvider>& tables() const { return tables_; }

    InterfacesGroup(snmp::Oid if_number_oid, InterfaceColumns columns,
                    std::shared_ptr<RefreshedTableProvider> tables, InterfaceRowStates row_states,
                    std::vector<InterfaceSample> samples);

private:
    snmp::Oid if_number_oid_;
    InterfaceColumns columns_;
    std::shared_ptr<RefreshedTableProvider> tables_;
    // What the served rows remember, and the samples they were built from (the same samples
    // build the same rows again); read and replaced by the publisher alone.
    InterfaceRowStates row_states_;
    std::vector<InterfaceSample> samples_;
};

} // namespace quarvel::agent::interfaces

#pragma once

// The interfaces group's served state: ifNumber.0 and every ifTable and ifXTable instance, built
// from one collection's samples, with what each row remembers across refreshes.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/table/instance_layout.hpp"
#include "agent/framework/table/snapshot_table.hpp"
#include "agent/framework/table/table_schema.hpp"
#include "agent/network/interfaces/interface_sample.hpp"

namespace quarvel::agent::interfaces {

struct InterfaceIdentity {
    std::string name;
    snmp::Bytes physical_address;

    friend bool operator==(const InterfaceIdentity&, const InterfaceIdentity&) = default;
};

// The ten counters, in the order in_octets, in_packets, in_multicast, in_broadcast, in_errors,
// out_octets, out_packets, out_multicast, out_broadcast, out_errors.
using InterfaceCounters = std::array<std::uint64_t, 10>;

struct InterfaceRowState {
    InterfaceIdentity identity;
    std::int32_t oper_status = 0;
    std::uint32_t last_change = 0;
    InterfaceCounters counters{};
    std::uint32_t discontinuity_time = 0;
};

using InterfaceRowStates = std::map<std::uint32_t, InterfaceRowState>;

struct InterfaceSnapshot {
    SnapshotTable values;
    InterfaceRowStates row_states;
};

// The readable columns of the two tables, in schema order, and the group's layout.
struct InterfaceColumns {
    std::vector<table::TableColumn> if_table;
    std::vector<table::TableColumn> if_x_table;
    std::shared_ptr<const InstanceLayout> layout;
};

// Builds the snapshot of `samples` at `now` (ticks since start). Without previous row states
// (the first snapshot) every change time stamp is 0.
ManagedResult<InterfaceSnapshot> build_snapshot(const snmp::Oid& if_number_oid,
                                                const InterfaceColumns& columns,
                                                std::vector<InterfaceSample> samples,
                                                const InterfaceRowStates* previous,
                                                std::uint32_t now);

} // namespace quarvel::agent::interfaces

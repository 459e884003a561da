#pragma once

// One interface as the interfaces group serves it, built from the lister's record and the
// interface's traffic counters.

#include <cstdint>
#include <string>

#include "agent/platform/listed_interface.hpp"
#include "agent/platform/traffic_statistics.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent::interfaces {

struct InterfaceSample {
    std::string name;
    std::string descr;
    snmp::Bytes physical_address;
    std::uint64_t speed = 0;
    std::uint64_t in_octets = 0;
    std::uint64_t in_packets = 0;
    std::uint64_t in_errors = 0;
    std::uint64_t out_octets = 0;
    std::uint64_t out_packets = 0;
    std::uint64_t out_errors = 0;
    std::uint64_t in_multicast = 0;
    std::uint64_t in_broadcast = 0;
    std::uint64_t out_multicast = 0;
    std::uint64_t out_broadcast = 0;
    std::uint32_t if_index = 0;
    std::int32_t if_type = 1;
    std::uint32_t mtu = 0;
    std::int32_t admin_status = 2;
    std::int32_t oper_status = 2;
    bool promiscuous = false;
    bool connector_present = false;

    friend bool operator==(const InterfaceSample&, const InterfaceSample&) = default;
};

// The IANAifType number of a kind.
std::int32_t if_type_of(platform::InterfaceKind kind);

// The IF-MIB ifOperStatus number of an operational state.
std::int32_t oper_status_of(platform::OperationalState state);

// The statistics entry of `listed`: by exact name, then exact friendly name, then either ignoring
// ASCII case in the table's order; null when none matches.
const platform::TrafficEntry* network_data(const platform::TrafficStatistics& statistics,
                                           const platform::ListedInterface& listed);

// The received multicast packets in <name>/statistics/multicast under the directory descriptor
// `net_class`; 0 when the name cannot name a directory or the file does not hold one decimal
// number.
std::uint64_t received_multicast(int net_class, std::string_view name);

// The sample of `listed` with its statistics entry (null: none) and received multicast packets.
InterfaceSample sample_from_host(const platform::ListedInterface& listed,
                                 const platform::TrafficEntry* entry, std::uint64_t in_multicast);

} // namespace quarvel::agent::interfaces

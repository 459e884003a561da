#pragma once

// The records the network collectors read from the kernel and the network builders serve. IPv4
// addresses are four octets in network order.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "snmp/value.hpp"

namespace quarvel::agent::mib2 {

using Ipv4Address = std::array<std::uint8_t, 4>;

// The address as a host-order number, for ordering and masking, and back.
inline std::uint32_t to_u32(const Ipv4Address& address) {
    return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
           (std::uint32_t{address[2]} << 8) | address[3];
}

inline Ipv4Address from_u32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// The host-order network mask of a prefix length; lengths over 32 count as 32.
inline std::uint32_t mask_of(unsigned prefix_length) {
    return prefix_length == 0 ? 0 : ~std::uint32_t{0} << (32 - std::min(prefix_length, 32U));
}

struct NetworkIpv4Address {
    Ipv4Address address{};
    // IpAddressOriginTC and IpAddressStatusTC numbers.
    std::uint32_t origin = 1;
    std::uint32_t status = 1;
    std::uint8_t prefix_length = 0;
};

struct NetworkIpv6Address {
    std::array<std::uint8_t, 16> address{};
    std::uint32_t origin = 1;
    std::uint32_t status = 1;
};

struct NetworkInterface {
    // Octets, not necessarily UTF-8.
    std::string name;
    std::vector<NetworkIpv4Address> ipv4;
    std::vector<NetworkIpv6Address> ipv6;
    std::uint32_t index = 0;
    bool up = false;
    bool broadcast = false;
    bool point_to_point = false;
};

struct RouteSample {
    std::optional<std::uint32_t> metric;
    Ipv4Address destination{};
    std::uint32_t if_index = 0;
    Ipv4Address next_hop{};
    // 3 direct, 4 indirect.
    std::uint32_t route_type = 3;
    // 2 local (direct), 1 other (indirect).
    std::uint32_t protocol = 2;
    std::uint32_t age = 0;
    std::uint8_t prefix_length = 0;
};

struct NeighborSample {
    snmp::Bytes physical_address;
    std::uint32_t if_index = 0;
    Ipv4Address address{};
    // ipNetToMediaType: 2 invalid, 3 dynamic, 4 static.
    std::uint32_t media_type = 2;
};

struct IpCounters {
    std::uint64_t in_receives = 0, in_hdr_errors = 0, in_addr_errors = 0, forw_datagrams = 0,
                  in_unknown_protos = 0, in_discards = 0, in_delivers = 0, out_requests = 0,
                  out_discards = 0, out_no_routes = 0, reasm_reqds = 0, reasm_oks = 0,
                  reasm_fails = 0, frag_oks = 0, frag_fails = 0, frag_creates = 0,
                  routing_discards = 0;
};

struct IpSample {
    std::vector<NetworkInterface> interfaces;
    std::vector<RouteSample> routes;
    std::vector<NeighborSample> neighbors;
    IpCounters counters;
    std::int32_t default_ttl = 64;
    std::int32_t reasm_timeout = 0;
    bool forwarding = false;
};

struct LinuxSocketEntry {
    // tcpConnState for TCP tables; 1 for UDP tables.
    std::uint32_t state = 1;
    Ipv4Address local_address{};
    Ipv4Address remote_address{};
    std::uint16_t local_port = 0;
    std::uint16_t remote_port = 0;

    friend bool operator==(const LinuxSocketEntry&, const LinuxSocketEntry&) = default;
};

struct TcpSample {
    std::vector<LinuxSocketEntry> connections;
    std::uint64_t active_opens = 0, passive_opens = 0, attempt_fails = 0, estab_resets = 0,
                  in_segs = 0, out_segs = 0, retrans_segs = 0, in_errs = 0, out_rsts = 0;
    std::int32_t rto_algorithm = 1;
    std::int32_t rto_min = 0;
    std::int32_t rto_max = 0;
    std::int32_t max_conn = -1;
};

struct UdpEndpointSample {
    Ipv4Address address{};
    std::uint16_t port = 0;

    friend bool operator==(const UdpEndpointSample&, const UdpEndpointSample&) = default;
};

struct UdpSample {
    std::vector<UdpEndpointSample> endpoints;
    std::uint64_t in_datagrams = 0, no_ports = 0, in_errors = 0, out_datagrams = 0;
};

// /proc/net/snmp: protocol name -> field name -> value.
using SnmpTable =
    std::map<std::string, std::map<std::string, std::int64_t, std::less<>>, std::less<>>;

} // namespace quarvel::agent::mib2

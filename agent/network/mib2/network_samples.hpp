/*
 * Defines the plain records that one collection fills and the builders read. An IpSample carries
 * interfaces with their IPv4 and IPv6 addresses, routes, neighbours and ip counters, while
 * TcpSample and UdpSample carry a socket list beside their counters. Counters are held as 64-bit
 * values here, and the field defaults are what the builders serve when a collection leaves a field
 * untouched.
 */
#pragma once

// The records the network collectors read from the kernel and the network builders serve. IPv4
// addresses are four octets in network order.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/platform/proc_net_records.hpp"

namespace quarvel::agent::mib2 {

// What the kernel's tables give, as the platform's parsers read them.
using platform::from_u32;
using platform::Ipv4Address;
using platform::LinuxSocketEntry;
using platform::mask_of;
using platform::NeighborSample;
using platform::RouteSample;
using platform::SnmpTable;
using platform::to_u32;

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
    // The ip builder fails the whole section when two interfaces share this index, as the
    // duplicate-index test shows.
    std::uint32_t index = 0;
    bool up = false;
    bool broadcast = false;
    bool point_to_point = false;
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

struct TcpSample {
    std::vector<LinuxSocketEntry> connections;
    std::uint64_t active_opens = 0, passive_opens = 0, attempt_fails = 0, estab_resets = 0,
                  in_segs = 0, out_segs = 0, retrans_segs = 0, in_errs = 0, out_rsts = 0;
    std::int32_t rto_algorithm = 1;
    std::int32_t rto_min = 0;
    std::int32_t rto_max = 0;
    // Defaults to -1, which an empty TcpSample serves as tcpMaxConn.
    std::int32_t max_conn = -1;
};

struct UdpEndpointSample {
    Ipv4Address address{};
    std::uint16_t port = 0;

    // Equality over address and port lets a refresh compare endpoint lists and keep the previously
    // built udp table when they match.
    friend bool operator==(const UdpEndpointSample&, const UdpEndpointSample&) = default;
};

struct UdpSample {
    std::vector<UdpEndpointSample> endpoints;
    std::uint64_t in_datagrams = 0, no_ports = 0, in_errors = 0, out_datagrams = 0;
};

} // namespace quarvel::agent::mib2

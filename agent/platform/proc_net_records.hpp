#pragma once

// The records the parsers of the kernel's /proc/net tables give. IPv4 addresses are four octets in
// network order.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "snmp/value.hpp"

namespace quarvel::agent::platform {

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

struct LinuxSocketEntry {
    // tcpConnState for TCP tables; 1 for UDP tables.
    std::uint32_t state = 1;
    Ipv4Address local_address{};
    Ipv4Address remote_address{};
    std::uint16_t local_port = 0;
    std::uint16_t remote_port = 0;

    friend bool operator==(const LinuxSocketEntry&, const LinuxSocketEntry&) = default;
};

// /proc/net/snmp: protocol name -> field name -> value.
using SnmpTable =
    std::map<std::string, std::map<std::string, std::int64_t, std::less<>>, std::less<>>;

} // namespace quarvel::agent::platform

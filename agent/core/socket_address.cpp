/*
 * Parses IP address text into a SocketAddress and formats it back with its port, bracketing IPv6
 * and adding a zone when a scope is set. Link-local scopes print as the interface name looked up
 * from the index; other scopes print as the number. over_ipv4() recognises IPv4 peers seen on a
 * dual-stack socket by the mapped prefix.
 */
#include "agent/core/socket_address.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <net/if.h>

namespace quarvel::agent {
namespace {

// The first twelve octets of an IPv4-mapped IPv6 address, ::ffff:a.b.c.d.
constexpr std::array<std::uint8_t, 12> v4_mapped_prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Link-local unicast (fe80::/10) and link-local multicast (ffx2::/16) addresses name their
// scope by interface; the others by number.
bool link_local(const std::array<std::uint8_t, 16>& octets) {
    return (octets[0] == 0xfe && (octets[1] & 0xc0) == 0x80) ||
           (octets[0] == 0xff && (octets[1] & 0x0f) == 0x02);
}

std::string scope_text(const SocketAddress& address) {
    char name[IF_NAMESIZE] = {};
    // If the index names no interface, if_indextoname fails and the number is printed instead.
    if (link_local(address.octets) && if_indextoname(address.scope_id, name) != nullptr) {
        return name;
    }
    return std::to_string(address.scope_id);
}

} // namespace

std::optional<SocketAddress> SocketAddress::from_ip_text(std::string_view text,
                                                         std::uint16_t port) {
    // inet_pton needs a NUL-terminated string, which a string_view does not promise.
    const std::string copy(text);
    SocketAddress address;
    address.port = port;
    // IPv4 fills only the first four octets and keeps the default family V4; the other twelve stay
    // zero.
    if (inet_pton(AF_INET, copy.c_str(), address.octets.data()) == 1) {
        return address;
    }
    address.family = Family::V6;
    if (inet_pton(AF_INET6, copy.c_str(), address.octets.data()) == 1) {
        return address;
    }
    return std::nullopt;
}

bool SocketAddress::over_ipv4() const {
    return family == Family::V4 ||
           std::equal(v4_mapped_prefix.begin(), v4_mapped_prefix.end(), octets.begin());
}

std::string SocketAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (family == Family::V4) {
        inet_ntop(AF_INET, octets.data(), text, sizeof text);
        return fmt::format("{}:{}", text, port);
    }
    inet_ntop(AF_INET6, octets.data(), text, sizeof text);
    if (scope_id != 0) {
        return fmt::format("[{}%{}]:{}", text, scope_text(*this), port);
    }
    return fmt::format("[{}]:{}", text, port);
}

} // namespace quarvel::agent

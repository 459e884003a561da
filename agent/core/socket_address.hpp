#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quarvel::agent {

// An IPv4 or IPv6 address with a UDP port: the agent's listening address and a request's peer.
struct SocketAddress {
    enum class Family : std::uint8_t { V4, V6 };

    Family family = Family::V4;
    // The address in network order: the first four octets for IPv4, all sixteen for IPv6.
    std::array<std::uint8_t, 16> octets{};
    std::uint16_t port = 0;
    // The IPv6 scope (interface index); 0 for IPv4 and for addresses read from text.
    std::uint32_t scope_id = 0;

    // Reads a dotted-decimal IPv4 address or an IPv6 address in its standard text form, without
    // brackets, zone or port.
    static std::optional<SocketAddress> from_ip_text(std::string_view text, std::uint16_t port);

    // Whether a datagram to this address travels over IPv4: an IPv4 address, or an IPv4-mapped
    // IPv6 address of a dual-stack socket.
    bool over_ipv4() const;

    // "192.0.2.1:161", "[2001:db8::1]:161", or with a scope "[fe80::1%eth0]:161" (the interface
    // name for link-local addresses, else the number).
    std::string to_string() const;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

} // namespace quarvel::agent

template <>
struct fmt::formatter<quarvel::agent::SocketAddress> : fmt::formatter<std::string_view> {
    auto format(const quarvel::agent::SocketAddress& address, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(address.to_string(), ctx);
    }
};

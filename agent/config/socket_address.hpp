#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::agent::config {

// An IPv4 or IPv6 address with a UDP port; an IPv6 address has flow information and scope 0.
struct SocketAddress {
    enum class Family : std::uint8_t { V4, V6 };

    Family family = Family::V4;
    // The address in network order: the first four octets for IPv4, all sixteen for IPv6.
    std::array<std::uint8_t, 16> octets{};
    std::uint16_t port = 0;

    // Reads a dotted-decimal IPv4 address or an IPv6 address in its standard text form, without
    // brackets, zone or port.
    static std::optional<SocketAddress> from_ip_text(std::string_view text, std::uint16_t port);

    // "192.0.2.1:161" or "[2001:db8::1]:161".
    std::string to_string() const;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

} // namespace quarvel::agent::config

/*
 * Converts between address text and the SocketAddress octets with the POSIX inet_pton and
 * inet_ntop calls, trying IPv4 before IPv6 when reading.
 */
#include "agent/config/socket_address.hpp"

#include <arpa/inet.h>

#include <fmt/format.h>

namespace quarvel::agent::config {

std::optional<SocketAddress> SocketAddress::from_ip_text(std::string_view text,
                                                         std::uint16_t port) {
    // inet_pton needs a NUL-terminated string, which a string_view does not promise.
    const std::string copy(text);
    SocketAddress address;
    address.port = port;
    if (inet_pton(AF_INET, copy.c_str(), address.octets.data()) == 1) {
        return address;
    }
    // The family is set before the IPv6 attempt, so a success returns it already marked V6.
    address.family = Family::V6;
    if (inet_pton(AF_INET6, copy.c_str(), address.octets.data()) == 1) {
        return address;
    }
    return std::nullopt;
}

std::string SocketAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (family == Family::V4) {
        inet_ntop(AF_INET, octets.data(), text, sizeof text);
        return fmt::format("{}:{}", text, port);
    }
    inet_ntop(AF_INET6, octets.data(), text, sizeof text);
    return fmt::format("[{}]:{}", text, port);
}

} // namespace quarvel::agent::config

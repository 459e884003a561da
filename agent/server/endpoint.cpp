/*
 * Converts between the agent's SocketAddress and Asio UDP endpoints in both directions, copying
 * the raw address octets and carrying the port and, for IPv6, the scope id.
 */
#include "agent/server/endpoint.hpp"

#include <algorithm>

namespace quarvel::agent::server {

asio::ip::udp::endpoint endpoint_of(const SocketAddress& address) {
    // Any family other than V4 is read as IPv6, taking as many leading octets as an IPv6 address
    // holds, plus the scope id.
    if (address.family == SocketAddress::Family::V4) {
        asio::ip::address_v4::bytes_type octets;
        std::copy_n(address.octets.begin(), octets.size(), octets.begin());
        return {asio::ip::address_v4(octets), address.port};
    }
    asio::ip::address_v6::bytes_type octets;
    std::copy_n(address.octets.begin(), octets.size(), octets.begin());
    return {asio::ip::address_v6(octets, address.scope_id), address.port};
}

SocketAddress socket_address_of(const asio::ip::udp::endpoint& endpoint) {
    SocketAddress address;
    address.port = endpoint.port();
    const auto ip = endpoint.address();
    if (ip.is_v4()) {
        const auto octets = ip.to_v4().to_bytes();
        std::ranges::copy(octets, address.octets.begin());
        return address;
    }
    // Only this path sets the family; an IPv4 endpoint leaves it at SocketAddress's default value.
    const auto v6 = ip.to_v6();
    const auto octets = v6.to_bytes();
    address.family = SocketAddress::Family::V6;
    std::ranges::copy(octets, address.octets.begin());
    // Asio's scope id is narrowed to the 32 bits SocketAddress keeps.
    address.scope_id = static_cast<std::uint32_t>(v6.scope_id());
    return address;
}

} // namespace quarvel::agent::server

#pragma once

#include <asio/ip/udp.hpp>

#include "agent/core/socket_address.hpp"

// Conversions between Asio's UDP endpoints and the agent's own socket addresses, which the
// layers below the server use.
namespace quarvel::agent::server {

asio::ip::udp::endpoint endpoint_of(const SocketAddress& address);
SocketAddress socket_address_of(const asio::ip::udp::endpoint& endpoint);

} // namespace quarvel::agent::server

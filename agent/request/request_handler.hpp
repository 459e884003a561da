#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "agent/core/error.hpp"
#include "agent/core/socket_address.hpp"
#include "snmp/pdu.hpp"

namespace quarvel::agent::request {

// One encoded reply to send back to the datagram's sender.
struct Reply {
    enum class Kind : std::uint8_t { Response, Report };
    snmp::Bytes octets;
    Kind kind = Kind::Response;
    std::optional<std::string> trace; // present when trace logging is on; logged once sent
};

// The request path as the serve loop sees it: one received datagram in, the reply to send out.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    // Answers one datagram from `peer`: the reply, nothing when no reply is due (a refused or
    // ignored request), or the error that ended the request. Reads are answered without
    // suspending unless they wait for extension commands whose expired output they read; a SET
    // may wait for its turn and its commit. `datagram` and `peer` must stay
    // valid until it completes. Called concurrently from every thread that serves requests.
    virtual asio::awaitable<Result<std::optional<Reply>>>
    handle(std::span<const std::uint8_t> datagram, const SocketAddress& peer) const = 0;
};

} // namespace quarvel::agent::request

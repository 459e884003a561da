#pragma once

// A close-on-exec rtnetlink socket that sends dump requests and hands their answers, datagram by
// datagram, to an InterfaceDump.

#include <cstdint>
#include <expected>
#include <memory>

#include "agent/platform/interface_dump.hpp"

struct mnl_socket;

namespace quarvel::agent::platform {

class RouteSocket {
public:
    // Opens and binds the socket (the kernel picks the port).
    static std::expected<RouteSocket, NetlinkError> open();

    std::uint32_t port() const;

    // Requests the dump of `message_type` (RTM_GETLINK, RTM_GETADDR) for every family and feeds
    // every answer to `dump` until the dump ends or fails.
    std::expected<void, NetlinkError> dump(std::uint16_t message_type, InterfaceDump& dump);

private:
    struct Close {
        void operator()(mnl_socket* socket) const;
    };

    explicit RouteSocket(std::unique_ptr<mnl_socket, Close> socket) : socket_(std::move(socket)) {}

    std::unique_ptr<mnl_socket, Close> socket_;
    std::uint32_t sequence_ = 0;
};

} // namespace quarvel::agent::platform

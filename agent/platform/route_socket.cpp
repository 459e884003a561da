/*
 * Wraps a libmnl rtnetlink socket. open creates the socket and binds it to a port the kernel
 * chooses. Each dump call sends one NLM_F_DUMP request with a fresh sequence number. It then
 * receives datagrams into a 64 KiB buffer and passes each one, with its sender's port and that
 * sequence number, to InterfaceDump::parse until parse reports Done. The Close deleter closes the
 * socket when the owning RouteSocket goes away.
 */
#include "agent/platform/route_socket.hpp"

#include <array>
#include <cerrno>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <vector>

#include "support/expected.hpp"

namespace quarvel::agent::platform {
namespace {

// Large enough that the kernel fills each datagram with many interfaces.
constexpr std::size_t receive_size = 65536;
// A header and the family header of a dump request.
constexpr std::size_t request_size = 64;

} // namespace

void RouteSocket::Close::operator()(mnl_socket* socket) const {
    mnl_socket_close(socket);
}

std::expected<RouteSocket, NetlinkError> RouteSocket::open() {
    std::unique_ptr<mnl_socket, Close> socket(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
    if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
        return std::unexpected(NetlinkError::SocketFailed);
    }
    return RouteSocket(std::move(socket));
}

std::uint32_t RouteSocket::port() const {
    return mnl_socket_get_portid(socket_.get());
}

std::expected<void, NetlinkError> RouteSocket::dump(std::uint16_t message_type,
                                                    InterfaceDump& dump) {
    // Aligned so the bytes can be written in place as an nlmsghdr; zeroed so every header field
    // not set below is zero.
    alignas(nlmsghdr) std::array<std::uint8_t, request_size> request{};
    auto* header = mnl_nlmsg_put_header(request.data());
    header->nlmsg_type = message_type;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header->nlmsg_seq = ++sequence_;
    // ifinfomsg and ifaddrmsg both start with the family; AF_UNSPEC asks for every family.
    auto* family = static_cast<rtgenmsg*>(mnl_nlmsg_put_extra_header(
        header, message_type == RTM_GETLINK ? sizeof(ifinfomsg) : sizeof(ifaddrmsg)));
    family->rtgen_family = AF_UNSPEC;
    if (mnl_socket_sendto(socket_.get(), header, header->nlmsg_len) < 0) {
        return std::unexpected(NetlinkError::SocketFailed);
    }

    std::vector<std::uint8_t> buffer(receive_size);
    const int fd = mnl_socket_get_fd(socket_.get());
    for (;;) {
        sockaddr_nl sender{};
        socklen_t sender_size = sizeof(sender);
        msghdr message{};
        // recvmsg is used directly so that msg_flags can report MSG_TRUNC and the sender's address
        // can be read.
        iovec vector{buffer.data(), buffer.size()};
        message.msg_name = &sender;
        message.msg_namelen = sender_size;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        const auto received = ::recvmsg(fd, &message, 0);
        if (received < 0) {
            // A receive interrupted by a signal is retried; any other error ends the dump.
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(NetlinkError::SocketFailed);
        }
        // The kernel cut a datagram larger than the buffer, so its messages cannot be parsed
        // whole.
        if ((message.msg_flags & MSG_TRUNC) != 0) {
            return std::unexpected(NetlinkError::Truncated);
        }
        QUARVEL_TRY_ASSIGN(
            const auto step,
            dump.parse({.bytes = std::span(buffer.data(), static_cast<std::size_t>(received)),
                        .sender_port = sender.nl_pid},
                       sequence_));
        if (step == DumpStep::Done) {
            return {};
        }
    }
}

} // namespace quarvel::agent::platform

#pragma once

// The parser of the kernel's rtnetlink answers to the interface and address dumps: RTM_NEWLINK
// and RTM_NEWADDR messages become listed interfaces with their networks. Strict: a message that
// is cut short, malformed, answers another request or comes from another sender fails the dump.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/platform/listed_interface.hpp"

namespace quarvel::agent::platform {

enum class NetlinkError : std::uint8_t {
    SocketFailed,  // the socket could not be opened, bound, written or read
    Truncated,     // a message or its header runs past the datagram
    Malformed,     // a message, header or attribute of the wrong size or type
    WrongSequence, // a message answering another request
    ForeignSender, // a datagram not sent by the kernel, or a message for another port
    KernelError,   // the kernel answered the request with an error
    Interrupted,   // the kernel's tables changed during the dump
};

std::string_view to_string(NetlinkError error);

// One received datagram and the netlink port that sent it (0: the kernel).
struct NetlinkDatagram {
    std::span<const std::uint8_t> bytes;
    std::uint32_t sender_port = 0;
};

enum class DumpStep : std::uint8_t { More, Done };

// Collects the interfaces of one link dump, then the networks of the address dumps that follow.
class InterfaceDump {
public:
    // `port`: the local port the answers are addressed to.
    explicit InterfaceDump(std::uint32_t port) : port_(port) {}

    // Parses one datagram answering request `sequence`: Done once the dump's end is reached.
    // On an error, nothing of the datagram's later messages is taken.
    std::expected<DumpStep, NetlinkError> parse(NetlinkDatagram datagram, std::uint32_t sequence);

    // The interfaces in the kernel's order. Addresses of an interface not in the link dump (one
    // created between the two dumps) are dropped.
    std::vector<ListedInterface> take() &&;

private:
    std::expected<void, NetlinkError> add_link(std::span<const std::uint8_t> payload);
    std::expected<void, NetlinkError> add_address(std::span<const std::uint8_t> payload);

    std::uint32_t port_;
    std::vector<ListedInterface> interfaces_;
    std::unordered_map<std::uint32_t, std::size_t> positions_;
};

} // namespace quarvel::agent::platform

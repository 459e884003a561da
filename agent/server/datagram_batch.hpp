#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <asio/ip/udp.hpp>

#include "agent/core/error.hpp"
#include "agent/server/send_response.hpp"
#include "snmp/ber.hpp"

namespace quarvel::agent::server {

// One serving thread's datagrams: a batch read from the socket with one call, and the replies to
// them sent with one call. Every buffer is allocated once and reused: a receive buffer per
// datagram (zero-filled, touched only as far as datagrams reach), a sender address and an
// encoder for the reply.
class DatagramBatch {
public:
    DatagramBatch(std::size_t capacity, std::size_t buffer_size);
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    std::size_t capacity() const { return slots_.size(); }

    // Reads up to `count` queued datagrams without waiting: how many came (0 when none was
    // queued). A datagram longer than a buffer is cut to the buffer's size.
    Result<std::size_t> receive(int socket, std::size_t count);
    std::span<const std::uint8_t> datagram(std::size_t i) const;
    const asio::ip::udp::endpoint& sender(std::size_t i) const { return slots_[i].sender; }
    snmp::ber::Encoder& encoder(std::size_t i) { return slots_[i].encoder; }

    // Queues the reply to datagram `i`, encoded in its encoder, to be sent by `send`.
    void queue_reply(std::size_t i, snmp::ber::Octets octets, std::optional<std::string> trace,
                     ServeOutcome::Action action);
    // Sends the queued replies, as many per call as the socket takes, each to its datagram's
    // sender; a reply the socket refuses goes through `send_response` alone (which waits for room
    // and logs a failure). Each reply's trace is logged once it is sent. Fails only with an error
    // of the socket itself; the queue is empty afterwards.
    Result<void> send(int socket);

private:
    struct Slot {
        asio::ip::udp::endpoint sender;
        snmp::ber::Encoder encoder;
    };
    struct Queued {
        OutboundDatagram reply;
        iovec octets{};
    };
    struct Free {
        void operator()(std::uint8_t* buffer) const { std::free(buffer); }
    };

    std::unique_ptr<std::uint8_t, Free> buffers_;
    std::vector<Slot> slots_;
    std::vector<iovec> received_;
    std::vector<mmsghdr> headers_;
    std::vector<Queued> queued_;
    std::vector<mmsghdr> outgoing_;
};

} // namespace quarvel::agent::server

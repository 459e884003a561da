/*
 * Receives and sends UDP datagrams in batches with recvmmsg and sendmmsg. One zero-filled
 * allocation is cut into capacity buffers of buffer_size bytes, each tied to its own slot, iovec
 * and header, so a batch is read into fixed places without allocating per datagram. Replies are
 * queued with the sender of the slot they answer, then sent together. A reply the batch call does
 * not take is sent alone through send_response, and the queue is emptied after every send.
 */
#include "agent/server/datagram_batch.hpp"

#include <cerrno>
#include <new>

#include "agent/core/log.hpp"
#include "agent/server/io_error.hpp"

namespace quarvel::agent::server {

namespace {

// Zero-filled: calloc hands out fresh pages as they are, so untouched ones never become resident.
std::uint8_t* zeroed(std::size_t size) {
    auto* buffer = static_cast<std::uint8_t*>(std::calloc(size, 1));
    // A failed allocation throws, as operator new would, instead of leaving a null buffer.
    if (buffer == nullptr) {
        throw std::bad_alloc();
    }
    return buffer;
}

} // namespace

// Example: capacity 32 and buffer_size 1500 give one 48000-byte block, and slot i's buffer starts
// at i * 1500.
DatagramBatch::DatagramBatch(std::size_t capacity, std::size_t buffer_size)
    : buffers_(zeroed(capacity * buffer_size)), slots_(capacity), received_(capacity),
      headers_(capacity) {
    // Reserving both vectors to capacity means queueing one reply per slot does not reallocate
    // them.
    queued_.reserve(capacity);
    outgoing_.reserve(capacity);
    for (std::size_t i = 0; i < capacity; ++i) {
        received_[i] = iovec{.iov_base = buffers_.get() + i * buffer_size, .iov_len = buffer_size};
    }
}

Result<std::size_t> DatagramBatch::receive(int socket, std::size_t count) {
    // The count is capped at the slot count, so a larger request still reads at most capacity
    // datagrams.
    count = std::min(count, slots_.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Headers are reset on every call, because recvmmsg overwrote msg_namelen and msg_len last
        // time and the full name capacity must be offered again.
        headers_[i] = mmsghdr{};
        headers_[i].msg_hdr.msg_name = slots_[i].sender.data();
        headers_[i].msg_hdr.msg_namelen = static_cast<socklen_t>(slots_[i].sender.capacity());
        headers_[i].msg_hdr.msg_iov = &received_[i];
        headers_[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        const int received = ::recvmmsg(socket, headers_.data(), static_cast<unsigned>(count),
                                        MSG_DONTWAIT, nullptr);
        // Each sender address is trimmed to the length the kernel wrote, so a reply goes to
        // exactly that address.
        if (received >= 0) {
            for (int i = 0; i < received; ++i) {
                slots_[static_cast<std::size_t>(i)].sender.resize(headers_[i].msg_hdr.msg_namelen);
            }
            return static_cast<std::size_t>(received);
        }
        const int code = errno;
        // An interrupted call is retried. With MSG_DONTWAIT, an empty socket gives 0 datagrams
        // rather than an error.
        if (code == EINTR) {
            continue;
        }
        if (code == EAGAIN || code == EWOULDBLOCK) {
            return 0;
        }
        return std::unexpected(io_error(code));
    }
}

std::span<const std::uint8_t> DatagramBatch::datagram(std::size_t i) const {
    // Reads slot i's buffer and the length as the last receive left them.
    return {static_cast<const std::uint8_t*>(received_[i].iov_base), headers_[i].msg_len};
}

void DatagramBatch::queue_reply(std::size_t i, snmp::ber::Octets octets,
                                std::optional<std::string> trace, ServeOutcome::Action action) {
    // The peer is copied from slot i at queueing time, so the reply keeps its address after the
    // slot is reused.
    queued_.push_back(Queued{.reply = OutboundDatagram{.octets = octets,
                                                       .peer = slots_[i].sender,
                                                       .trace = std::move(trace),
                                                       .action = action},
                             .octets = iovec{.iov_base = const_cast<std::uint8_t*>(octets.data()),
                                             .iov_len = octets.size()}});
}

Result<void> DatagramBatch::send(int socket) {
    outgoing_.clear();
    for (auto& queued : queued_) {
        // Headers are built only now, once every reply is queued, and each points at its queued
        // entry's iovec.
        mmsghdr header{};
        header.msg_hdr.msg_name = queued.reply.peer.data();
        header.msg_hdr.msg_namelen = static_cast<socklen_t>(queued.reply.peer.size());
        header.msg_hdr.msg_iov = &queued.octets;
        header.msg_hdr.msg_iovlen = 1;
        outgoing_.push_back(header);
    }
    Result<void> sent;
    std::size_t next = 0;
    // The loop ends once every reply has been handed over, or once a lone send has failed.
    while (next < outgoing_.size() && sent) {
        const int count = ::sendmmsg(socket, outgoing_.data() + next,
                                     static_cast<unsigned>(outgoing_.size() - next), MSG_DONTWAIT);
        // Only replies the kernel accepted are traced, and next moves past them. Example: with
        // five queued and sendmmsg taking 3, next goes from 0 to 3 and the next call offers the
        // last 2.
        if (count > 0) {
            for (auto end = next + static_cast<std::size_t>(count); next < end; ++next) {
                if (const auto& trace = queued_[next].reply.trace) {
                    log::trace(log::target_packet, "{}", *trace);
                }
            }
            continue;
        }
        // The first reply left was refused, or the socket is full: that reply goes alone.
        if (auto alone = send_response(socket, queued_[next].reply); !alone) {
            sent = std::unexpected(std::move(alone.error()));
        }
        // next passes the lone reply whether or not it went out. After a failure, the loop
        // condition stops further sends.
        ++next;
    }
    // The queue is emptied even after a failure, so the next batch starts with no replies.
    queued_.clear();
    return sent;
}

} // namespace quarvel::agent::server

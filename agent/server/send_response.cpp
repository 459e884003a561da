/*
 * Sends a reply without letting the send call block, retrying after interruption and after polling
 * for room, and sorts send failures into those of one destination (logged, outcome SendFailed,
 * serving goes on) and those of the socket (returned as errors). conclude_request turns a request
 * task's result into go-on or stop: failed tasks and ignorable SNMP errors are logged and
 * swallowed, any other error is returned to end serving.
 */
#include "agent/server/send_response.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include <fmt/ostream.h>

#include "agent/core/log.hpp"

namespace quarvel::agent::server {

namespace {

// A message that is too large reaches here only from a tooBig replacement that is itself too
// large: the request is dropped, as no answer can fit.
bool ignorable(const snmp::Error& error) {
    using Kind = snmp::Error::Kind;
    // These kinds end only the one request; any other SNMP error kind is returned by
    // conclude_request and ends serving.
    return error.kind() == Kind::BerDecode || error.kind() == Kind::Authentication ||
           error.kind() == Kind::Privacy || error.kind() == Kind::MessageTooLarge;
}

// The send errors that concern one destination rather than the socket.
bool destination_error(int code) {
    // A listed code makes send_response return a SendFailed outcome; any code not listed becomes
    // an I/O error that ends serving.
    switch (code) {
    case EMSGSIZE:
    case EPERM:
    case EACCES:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ECONNREFUSED:
    case ENOBUFS:
    case EINVAL:
        return true;
    default:
        return false;
    }
}

} // namespace

Result<ServeOutcome> send_response(int socket, const OutboundDatagram& reply) {
    for (;;) {
        // MSG_DONTWAIT keeps each attempt from blocking; the only wait is the poll below.
        const auto sent = ::sendto(socket, reply.octets.data(), reply.octets.size(), MSG_DONTWAIT,
                                   reply.peer.data(), static_cast<socklen_t>(reply.peer.size()));
        if (sent >= 0) {
            break;
        }
        const int code = errno;
        if (code == EINTR) {
            continue;
        }
        if (code == EAGAIN || code == EWOULDBLOCK) {
            // The send buffer is full: wait until the socket is writable.
            pollfd writable{.fd = socket, .events = POLLOUT, .revents = 0};
            ::poll(&writable, 1, -1);
            // With no timeout the thread waits as long as the buffer stays full, then the loop
            // retries the send.
            continue;
        }
        const auto error = std::error_code(code, std::system_category());
        log::error(log::target_runtime, "failed to send SNMP packet to {} ({} bytes): {}",
                   fmt::streamed(reply.peer), reply.octets.size(), error.message());
        if (destination_error(code)) {
            return ServeOutcome{.peer = reply.peer, .action = ServeOutcome::Action::SendFailed};
        }
        return std::unexpected(Error::io(IoError::os(error)));
    }
    // The trace is logged only after a successful send, never for a refused one.
    if (reply.trace) {
        log::trace(log::target_packet, "{}", *reply.trace);
    }
    // The outcome carries the reply's own action, for example Report for a report reply.
    return ServeOutcome{.peer = reply.peer, .action = reply.action};
}

Result<void> conclude_request(runtime::TaskResult<Result<ServeOutcome>> result) {
    // A failed task result is logged but returns success, so serving goes on.
    if (!result) {
        log::error(log::target_runtime, "SNMP request task failed: {}", result.error().message());
        return {};
    }
    if (*result) {
        return {};
    }
    const auto& error = result->error();
    // Only an error carrying an SNMP error of an ignorable kind is logged at debug level; an error
    // with no SNMP part always ends serving.
    if (const auto* snmp_error = error.snmp_error(); snmp_error && ignorable(*snmp_error)) {
        log::debug(log::target_runtime, "ignored SNMP request: {}", error);
        return {};
    }
    log::error(log::target_runtime, "SNMP request processing failed: {}", error);
    return std::unexpected(error);
}

} // namespace quarvel::agent::server

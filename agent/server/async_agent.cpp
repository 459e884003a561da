#include "agent/server/async_agent.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/ostream.h>

#include "agent/framework/log.hpp"
#include "agent/server/diagnostics.hpp"
#include "agent/server/response_builder.hpp"
#include "agent/server/runtime/task.hpp"

namespace quarvel::agent {

// The loop sleeps in one wait at a time (the socket's readiness, or a timer while no datagram may
// be admitted), bound to `cancel`. The stop and the finished tasks the loop must look at ring:
// a ring while the loop sleeps cuts its wait short, a ring while it runs is kept for its next
// wait, which then does not sleep.
struct ServeWake : std::enable_shared_from_this<ServeWake> {
    explicit ServeWake(const asio::any_io_executor& loop) : loop(loop), idle(loop) {}

    void ring() {
        std::unique_lock lock(mutex);
        ring(lock);
    }

    // A finishing task, once its result can be joined: the loop must judge a failure at once,
    // and must look again while the in-flight limit holds datagrams back.
    void finished(bool failed) {
        std::unique_lock lock(mutex);
        if (failed || full) {
            ring(lock);
        }
    }

    // Set by the loop before it takes the finished tasks, under the lock a finishing task takes
    // after queueing its result: either the loop finds that result or the task sees `full`.
    void set_full(bool value) {
        std::lock_guard lock(mutex);
        full = value;
    }

    // False when a ring came since the last wait: the loop must look around instead.
    bool go_to_sleep() {
        std::lock_guard lock(mutex);
        if (std::exchange(rung, false)) {
            return false;
        }
        sleeping = true;
        return true;
    }

    void woke() {
        std::lock_guard lock(mutex);
        sleeping = false;
    }

    asio::any_io_executor loop;
    asio::steady_timer idle; // the wait while no datagram may be admitted
    asio::cancellation_signal cancel;
    std::atomic<bool> stopped{false};

private:
    void ring(std::unique_lock<std::mutex>& lock) {
        if (!sleeping) {
            rung = true;
            return;
        }
        sleeping = false;
        lock.unlock();
        // The signal belongs to the loop's strand; a late cancellation only ends a later wait
        // early, and the loop looks around again.
        asio::post(
            loop, [self = shared_from_this()] { self->cancel.emit(asio::cancellation_type::all); });
    }

    std::mutex mutex;
    bool rung = false;
    bool sleeping = false;
    bool full = false; // no datagram may be admitted until a task finishes
};

namespace {

using asio::ip::udp;

constexpr std::int32_t status_too_big = 1;
constexpr std::int32_t status_gen_err = 5;

// What one UDP datagram can carry. A dual-stack socket reaches an IPv4 peer through an
// IPv4-mapped address, so that peer gets the IPv4 limit.
std::size_t datagram_limit(const udp::endpoint& peer) {
    const auto address = peer.address();
    const bool over_v4 = address.is_v4() || address.to_v6().is_v4_mapped();
    return over_v4 ? 65507 : 65527;
}

udp::endpoint endpoint_of(const config::SocketAddress& address) {
    if (address.family == config::SocketAddress::Family::V4) {
        asio::ip::address_v4::bytes_type octets;
        std::copy_n(address.octets.begin(), octets.size(), octets.begin());
        return {asio::ip::address_v4(octets), address.port};
    }
    asio::ip::address_v6::bytes_type octets;
    std::copy_n(address.octets.begin(), octets.size(), octets.begin());
    return {asio::ip::address_v6(octets), address.port};
}

Error os_error(int code) {
    return Error::io(IoError::os(std::error_code(code, std::system_category())));
}

// A UDP socket opened close-on-exec, so commands the agent starts never inherit it.
Result<std::shared_ptr<udp::socket>> open_socket(const asio::any_io_executor& executor,
                                                 const udp::endpoint& address) {
    const auto protocol = address.protocol();
    const int fd = ::socket(protocol.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::unexpected(os_error(errno));
    }
    if (::bind(fd, address.data(), static_cast<socklen_t>(address.size())) != 0) {
        const int code = errno;
        ::close(fd);
        return std::unexpected(os_error(code));
    }
    std::error_code error;
    auto socket = std::make_shared<udp::socket>(executor);
    socket->assign(protocol, fd, error);
    if (!error) {
        socket->non_blocking(true, error);
    }
    if (error) {
        ::close(fd);
        return std::unexpected(Error::io(IoError::os(error)));
    }
    return socket;
}

bool trace_enabled() {
    return log::enabled(log::Level::Trace);
}

// A message that is too large reaches here only from a tooBig replacement that is itself too
// large: the request is dropped, as no answer can fit.
bool ignorable(const snmp::Error& error) {
    using Kind = snmp::Error::Kind;
    return error.kind() == Kind::BerDecode || error.kind() == Kind::Authentication ||
           error.kind() == Kind::Privacy || error.kind() == Kind::MessageTooLarge;
}

// The send errors that concern one destination rather than the socket.
bool destination_error(int code) {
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

snmp::Pdu response_error(const snmp::Pdu& request, std::int32_t status) {
    return snmp::Pdu{.varbinds = request.varbinds,
                     .request_id = request.request_id,
                     .error_status = status,
                     .error_index = 0,
                     .pdu_type = snmp::PduType::Response};
}

snmp::Pdu build_response(const AgentRequestHandler& handler, const snmp::AgentRequest& request,
                         const RequestContext& context) {
    auto snapshot = handler.registry.snapshot();
    if (!snapshot) {
        return response_error(request.pdu, status_gen_err);
    }
    return handler.decisions->response_for(request, context, *snapshot);
}

Result<snmp::Bytes> encode_reply(const AgentRequestHandler& handler,
                                 const snmp::AgentRequest& request, const snmp::Pdu& response,
                                 const udp::endpoint& peer) {
    const auto limit = datagram_limit(peer);
    auto encoded = handler.processor.encode_response(request, response);
    const bool too_big = encoded ? encoded->size() > limit
                                 : encoded.error().kind() == snmp::Error::Kind::MessageTooLarge;
    if (too_big) {
        const snmp::Pdu replacement{.varbinds = {},
                                    .request_id = request.pdu.request_id,
                                    .error_status = status_too_big,
                                    .error_index = 0,
                                    .pdu_type = snmp::PduType::Response};
        auto small = handler.processor.encode_response(request, replacement);
        if (small && small->size() > limit) {
            small = std::unexpected(snmp::Error::message_too_large(small->size(), limit));
        }
        if (!small) {
            return std::unexpected(Error::snmp(std::move(small.error())));
        }
        return std::move(*small);
    }
    if (!encoded) {
        log::error(log::target_runtime,
                   "failed to encode SNMP response to {} for request_id={}: {}",
                   fmt::streamed(peer), request.pdu.request_id, encoded.error());
        return std::unexpected(Error::snmp(std::move(encoded.error())));
    }
    return std::move(*encoded);
}

asio::awaitable<void> watch_shutdown(ShutdownWait shutdown, std::shared_ptr<ServeWake> wake) {
    co_await shutdown();
    wake->stopped.store(true);
    wake->ring();
}

asio::awaitable<Result<ServeOutcome>> request_task(AgentRequestHandler handler,
                                                   std::shared_ptr<udp::socket> socket,
                                                   std::vector<std::uint8_t> datagram,
                                                   udp::endpoint peer) {
    auto reply = process_datagram(handler, datagram, peer);
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    if (!*reply) {
        co_return ServeOutcome{.peer = peer, .action = ServeOutcome::Action::Refused};
    }
    co_return send_response(socket->native_handle(), **reply);
}

} // namespace

Result<std::optional<OutboundDatagram>> process_datagram(const AgentRequestHandler& handler,
                                                         std::span<const std::uint8_t> datagram,
                                                         const udp::endpoint& peer) {
    auto decoded = handler.processor.decode_request(datagram);
    if (!decoded) {
        if (trace_enabled()) {
            log::trace(log::target_packet, "{}",
                       diagnostics::decode_failure_trace(peer, datagram.size(), decoded.error()));
        }
        return std::unexpected(Error::snmp(std::move(decoded.error())));
    }
    if (auto* report = std::get_if<snmp::AgentReport>(&*decoded)) {
        std::optional<std::string> trace;
        if (trace_enabled()) {
            trace = diagnostics::sent_report_trace(peer, report->octets.size());
        }
        return OutboundDatagram{.octets = std::move(report->octets),
                                .peer = peer,
                                .trace = std::move(trace),
                                .action = ServeOutcome::Action::Report};
    }
    const auto& request = std::get<snmp::AgentRequest>(*decoded);
    if (trace_enabled()) {
        log::trace(log::target_packet, "{}",
                   diagnostics::received_request_trace(peer, datagram.size(), request.version,
                                                       request.pdu));
    }
    if (!runtime::is_answered(request.pdu.pdu_type)) {
        log::debug(log::target_runtime, "ignored SNMP request: PDU type {} from {} is not answered",
                   static_cast<unsigned>(request.pdu.pdu_type), fmt::streamed(peer));
        return std::nullopt;
    }
    if (!handler.decisions->authorized(request)) {
        log::debug(log::target_runtime, "ignored unauthorized SNMP request from {}",
                   fmt::streamed(peer));
        return std::nullopt;
    }
    const auto context = handler.decisions->request_context(request, peer);
    const auto response = build_response(handler, request, context);
    auto octets = encode_reply(handler, request, response, peer);
    if (!octets) {
        return std::unexpected(std::move(octets.error()));
    }
    std::optional<std::string> trace;
    if (trace_enabled()) {
        trace = diagnostics::sent_response_trace(peer, octets->size(), request.version, response);
    }
    return OutboundDatagram{.octets = std::move(*octets),
                            .peer = peer,
                            .trace = std::move(trace),
                            .action = ServeOutcome::Action::Response};
}

Result<ServeOutcome> send_response(int socket, const OutboundDatagram& reply) {
    for (;;) {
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
    if (reply.trace) {
        log::trace(log::target_packet, "{}", *reply.trace);
    }
    return ServeOutcome{.peer = reply.peer, .action = reply.action};
}

Result<void> handle_completed_request(runtime::TaskResult<Result<ServeOutcome>> result) {
    if (!result) {
        log::error(log::target_runtime, "SNMP request task failed: {}", result.error().message());
        return {};
    }
    if (*result) {
        return {};
    }
    const auto& error = result->error();
    if (const auto* snmp_error = error.snmp_error(); snmp_error && ignorable(*snmp_error)) {
        log::debug(log::target_runtime, "ignored SNMP request: {}", error);
        return {};
    }
    log::error(log::target_runtime, "SNMP request processing failed: {}", error);
    return std::unexpected(error);
}

AsyncAgent::AsyncAgent(std::shared_ptr<udp::socket> socket, udp::endpoint local,
                       AgentRequestHandler handler, std::shared_ptr<AgentNotifier> notifier)
    : buffer_(std::min<std::size_t>(handler.config->max_packet_size, 65535)),
      socket_(std::move(socket)), local_(local), handler_(std::move(handler)),
      notifier_(std::move(notifier)) {}

AsyncAgent::~AsyncAgent() {
    notifier_->closed.store(true);
}

Result<std::unique_ptr<AsyncAgent>>
AsyncAgent::bind(const asio::any_io_executor& executor, AgentBuilder builder,
                 std::shared_ptr<const RequestDecisions> decisions) {
    auto config = std::make_shared<const config::AgentConfig>(std::move(builder.config));
    auto socket = open_socket(executor, endpoint_of(config->listen_address));
    if (!socket) {
        return std::unexpected(std::move(socket.error()));
    }
    auto processor = snmp::AgentMessageProcessor::with_user_provider_and_runtime(
        builder.engine, builder.usm_users, config->max_packet_size);
    if (!processor) {
        return std::unexpected(Error::snmp(std::move(processor.error())));
    }
    std::error_code error;
    const auto local = (*socket)->local_endpoint(error);
    if (error) {
        return std::unexpected(Error::io(IoError::os(error)));
    }
    auto notifier = std::make_shared<AgentNotifier>();
    notifier->trap_sinks = config->trap_sinks;
    notifier->inform_timeout = config->inform_timeout;
    notifier->inform_retries = config->inform_retries;
    notifier->count = std::max<std::size_t>(config->notification_limit, 1);
    notifier->max_packet_size = config->max_packet_size;
    if (local.address().is_v4()) {
        notifier->agent_address = local.address().to_v4().to_bytes();
    }
    notifier->vacm_enabled = config->vacm_enabled;
    notifier->engine = builder.engine;
    AgentRequestHandler handler{.config = config,
                                .processor = std::move(*processor),
                                .registry = std::move(builder.registry),
                                .usm_users = std::move(builder.usm_users),
                                .decisions = std::move(decisions)};
    diagnostics::log_startup_diagnostics(
        local, diagnostics::AgentLimits{.max_packet_size = config->max_packet_size,
                                        .max_concurrent_requests = config->max_concurrent_requests,
                                        .background_tasks = 0});
    return std::unique_ptr<AsyncAgent>(
        new AsyncAgent(std::move(*socket), local, std::move(handler), std::move(notifier)));
}

Result<std::optional<std::size_t>> AsyncAgent::receive(udp::endpoint& sender) {
    for (;;) {
        auto length = static_cast<socklen_t>(sender.capacity());
        const auto received = ::recvfrom(socket_->native_handle(), buffer_.data(), buffer_.size(),
                                         MSG_DONTWAIT, sender.data(), &length);
        if (received >= 0) {
            sender.resize(length);
            return static_cast<std::size_t>(received);
        }
        const int code = errno;
        if (code == EINTR) {
            continue;
        }
        if (code == EAGAIN || code == EWOULDBLOCK) {
            return std::nullopt;
        }
        return std::unexpected(os_error(code));
    }
}

asio::awaitable<Result<void>> AsyncAgent::serve_until(ShutdownWait shutdown) {
    const auto executor = co_await asio::this_coro::executor;
    auto wake = std::make_shared<ServeWake>(executor);
    // Only what the loop must act on wakes it: a failed task (to judge it) and any finished task
    // while the in-flight limit holds datagrams back. Other results wait for the next turn.
    auto tasks = std::make_unique<runtime::TaskSet<Result<ServeOutcome>>>(
        executor,
        [](const runtime::TaskResult<Result<ServeOutcome>>& result) { return !result || !*result; },
        [wake](bool failed) { wake->finished(failed); });
    auto watcher = runtime::spawn(executor, watch_shutdown(std::move(shutdown), wake));
    Result<void> served;
    for (;;) {
        auto next = turn(*tasks, *wake);
        if (next.next == Turn::Next::Stop) {
            co_await tasks->shutdown();
            break;
        }
        if (next.next == Turn::Next::End) {
            served = std::move(next.result);
            break;
        }
        if (next.next == Turn::Next::Again || !wake->go_to_sleep()) {
            continue;
        }
        served = co_await sleep(next.next == Turn::Next::SleepFull, *wake, *tasks);
        wake->woke();
        if (!served) {
            break;
        }
    }
    watcher.abort();
    co_await watcher.join();
    co_return served;
}

// Sleeps until a datagram comes (admitted at once) or, when `full`, for ever, unless a ring cuts
// the wait short. The receive tries the socket before it waits, under the reactor's lock, so a
// datagram queued after the loop's last non-blocking read is never left waiting for the next one.
asio::awaitable<Result<void>> AsyncAgent::sleep(bool full, ServeWake& wake,
                                                runtime::TaskSet<Result<ServeOutcome>>& tasks) {
    auto slot = asio::bind_cancellation_slot(wake.cancel.slot(),
                                             asio::experimental::as_tuple(asio::use_awaitable));
    if (full) {
        wake.idle.expires_at(asio::steady_timer::time_point::max());
        co_await wake.idle.async_wait(slot);
        co_return Result<void>{};
    }
    udp::endpoint sender;
    auto [error, length] =
        co_await socket_->async_receive_from(asio::buffer(buffer_), sender, slot);
    if (error == asio::error::operation_aborted) {
        co_return Result<void>{};
    }
    if (error) {
        co_return std::unexpected(Error::io(IoError::os(error)));
    }
    admit(tasks, length, sender);
    co_return Result<void>{};
}

// Spawns the request task of the datagram at the start of the receive buffer.
void AsyncAgent::admit(runtime::TaskSet<Result<ServeOutcome>>& tasks, std::size_t length,
                       const udp::endpoint& sender) {
    std::vector<std::uint8_t> datagram(buffer_.begin(),
                                       buffer_.begin() + static_cast<std::ptrdiff_t>(length));
    tasks.spawn(request_task(handler_, socket_, std::move(datagram), sender));
}

// One turn of the loop: looks at the three events in their fixed order (the stop, finished tasks,
// a datagram) and acts on the first that is ready, or says that the loop may sleep.
AsyncAgent::Turn AsyncAgent::turn(runtime::TaskSet<Result<ServeOutcome>>& tasks, ServeWake& wake) {
    if (wake.stopped.load()) {
        return Turn{.next = Turn::Next::Stop, .result = {}};
    }
    const auto limit = handler_.config->max_concurrent_requests;
    // Set before the finished tasks are taken: a task that finishes after this sees it and rings,
    // one that finished before is taken below.
    wake.set_full(tasks.size() >= limit);
    // A finished task is taken before another datagram is admitted.
    while (auto finished = tasks.try_join_next()) {
        if (auto judged = handle_completed_request(std::move(*finished)); !judged) {
            return Turn{.next = Turn::Next::End, .result = std::move(judged)};
        }
    }
    if (tasks.size() >= limit) {
        return Turn{.next = Turn::Next::SleepFull, .result = {}};
    }
    udp::endpoint sender;
    auto received = receive(sender);
    if (!received) {
        return Turn{.next = Turn::Next::End,
                    .result = std::unexpected(std::move(received.error()))};
    }
    if (!*received) {
        return Turn{.next = Turn::Next::Sleep, .result = {}};
    }
    admit(tasks, **received, sender);
    return Turn{.next = Turn::Next::Again, .result = {}};
}

} // namespace quarvel::agent

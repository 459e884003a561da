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

#include "agent/core/log.hpp"
#include "agent/runtime/task.hpp"
#include "agent/server/endpoint.hpp"
#include "support/expected.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent::server {

// The loop sleeps in one wait at a time (the socket's readiness, or a timer while no datagram may
// be admitted), bound to `cancel`. The stop and the finished tasks the loop must look at ring:
// a ring while the loop sleeps cuts its wait short, a ring while it runs is kept for its next
// wait, which then does not sleep.
struct ServeWake : std::enable_shared_from_this<ServeWake> {
    explicit ServeWake(const asio::any_io_executor& loop) : loop(loop), idle(loop) {}

    void ring() {
        bool wakes = false;
        {
            const support::MutexLock lock(mutex);
            wakes = rings();
        }
        if (wakes) {
            cut_wait_short();
        }
    }

    // A finishing task, once its result can be joined: the loop must judge a failure at once,
    // and must look again while the in-flight limit holds datagrams back.
    void finished(bool failed) {
        bool wakes = false;
        {
            const support::MutexLock lock(mutex);
            wakes = (failed || full) && rings();
        }
        if (wakes) {
            cut_wait_short();
        }
    }

    // Set by the loop before it takes the finished tasks, under the lock a finishing task takes
    // after queueing its result: either the loop finds that result or the task sees `full`.
    void set_full(bool value) {
        const support::MutexLock lock(mutex);
        full = value;
    }

    // False when a ring came since the last wait: the loop must look around instead.
    bool go_to_sleep() {
        const support::MutexLock lock(mutex);
        if (std::exchange(rung, false)) {
            return false;
        }
        sleeping = true;
        return true;
    }

    void woke() {
        const support::MutexLock lock(mutex);
        sleeping = false;
    }

    asio::any_io_executor loop;
    asio::steady_timer idle; // the wait while no datagram may be admitted
    asio::cancellation_signal cancel;
    std::atomic<bool> stopped{false};

private:
    // A ring while the loop sleeps wakes it (true); a ring while it runs is kept for its next
    // wait.
    bool rings() QUARVEL_REQUIRES(mutex) {
        if (!sleeping) {
            rung = true;
            return false;
        }
        sleeping = false;
        return true;
    }

    // The signal belongs to the loop's strand; a late cancellation only ends a later wait early,
    // and the loop looks around again.
    void cut_wait_short() {
        asio::post(
            loop, [self = shared_from_this()] { self->cancel.emit(asio::cancellation_type::all); });
    }

    support::Mutex mutex;
    bool rung QUARVEL_GUARDED_BY(mutex) = false;
    bool sleeping QUARVEL_GUARDED_BY(mutex) = false;
    // No datagram may be admitted until a task finishes.
    bool full QUARVEL_GUARDED_BY(mutex) = false;
};

namespace {

using asio::ip::udp;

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

asio::awaitable<void> watch_shutdown(ShutdownWait shutdown, std::shared_ptr<ServeWake> wake) {
    co_await shutdown();
    wake->stopped.store(true);
    wake->ring();
}

ServeOutcome::Action action_of(request::Reply::Kind kind) {
    return kind == request::Reply::Kind::Report ? ServeOutcome::Action::Report
                                                : ServeOutcome::Action::Response;
}

asio::awaitable<Result<ServeOutcome>>
request_task(std::shared_ptr<const request::RequestHandler> handler,
             std::shared_ptr<udp::socket> socket, std::vector<std::uint8_t> datagram,
             udp::endpoint peer) {
    const auto address = socket_address_of(peer);
    // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
    auto handling = handler->handle(datagram, address);
    auto reply = co_await std::move(handling);
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    if (!*reply) {
        co_return ServeOutcome{.peer = peer, .action = ServeOutcome::Action::Refused};
    }
    auto& answer = **reply;
    co_return send_response(socket->native_handle(),
                            OutboundDatagram{.octets = std::move(answer.octets),
                                             .peer = peer,
                                             .trace = std::move(answer.trace),
                                             .action = action_of(answer.kind)});
}

} // namespace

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
                       std::shared_ptr<const config::AgentConfig> config,
                       std::shared_ptr<const request::RequestHandler> handler,
                       std::shared_ptr<AgentNotifier> notifier)
    : buffer_(std::min<std::size_t>(config->max_packet_size, 65535)), socket_(std::move(socket)),
      local_(local), config_(std::move(config)), handler_(std::move(handler)),
      notifier_(std::move(notifier)) {}

AsyncAgent::~AsyncAgent() {
    notifier_->closed.store(true);
    for (const auto& task : refresh_tasks_) {
        task.abort();
    }
}

void AsyncAgent::keep_refresh_tasks(std::vector<runtime::TaskHandle<void>> tasks) {
    refresh_tasks_ = std::move(tasks);
}

Result<std::unique_ptr<AsyncAgent>>
AsyncAgent::bind(const asio::any_io_executor& executor,
                 std::shared_ptr<const config::AgentConfig> config,
                 std::shared_ptr<snmp::AuthoritativeEngineRuntime> engine,
                 std::shared_ptr<const request::RequestHandler> handler) {
    QUARVEL_TRY_ASSIGN(auto socket, open_socket(executor, endpoint_of(config->listen_address)));
    std::error_code error;
    const auto local = socket->local_endpoint(error);
    if (error) {
        return std::unexpected(Error::io(IoError::os(error)));
    }
    auto notifier = AgentNotifier::create(*config, std::move(engine), socket_address_of(local));
    return std::unique_ptr<AsyncAgent>(new AsyncAgent(std::move(socket), local, std::move(config),
                                                      std::move(handler), std::move(notifier)));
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
    const auto limit = config_->max_concurrent_requests;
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

} // namespace quarvel::agent::server

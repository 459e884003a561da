#include "agent/server/async_agent.hpp"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "agent/core/log.hpp"
#include "agent/runtime/task.hpp"
#include "agent/server/endpoint.hpp"
#include "agent/server/io_error.hpp"
#include "agent/server/serve_threads.hpp"
#include "support/expected.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent::server {

namespace {

using asio::ip::udp;

// The serve loop sleeps in one wait, bound to `cancel`, until a ring: the stop, a finished
// deferred request or a failed serving thread. A ring while the loop sleeps cuts its wait short; a
// ring while it runs is kept for its next wait, which then does not sleep.
struct ServeWake : std::enable_shared_from_this<ServeWake> {
    explicit ServeWake(const asio::any_io_executor& loop) : loop(loop), idle(loop) {}

    void ring() {
        {
            const support::MutexLock lock(mutex);
            if (!sleeping) {
                rung = true;
                return;
            }
            sleeping = false;
        }
        // The signal belongs to the loop's strand; a late cancellation only ends a later wait
        // early, and the loop looks around again.
        asio::post(
            loop, [self = shared_from_this()] { self->cancel.emit(asio::cancellation_type::all); });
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

    asio::awaitable<void> sleep() {
        idle.expires_at(asio::steady_timer::time_point::max());
        co_await idle.async_wait(asio::bind_cancellation_slot(
            cancel.slot(), asio::experimental::as_tuple(asio::use_awaitable)));
        const support::MutexLock lock(mutex);
        sleeping = false;
    }

    asio::any_io_executor loop;
    asio::steady_timer idle;
    asio::cancellation_signal cancel;
    std::atomic<bool> stopped{false};

private:
    support::Mutex mutex;
    bool rung QUARVEL_GUARDED_BY(mutex) = false;
    bool sleeping QUARVEL_GUARDED_BY(mutex) = false;
};

// A UDP socket opened close-on-exec, so commands the agent starts never inherit it, and bound to
// `address`. It is a plain descriptor: the serving threads wait for it in their own wait sets, and
// no reactor of the runtime is woken by its datagrams.
Result<platform::UniqueFd> open_socket(const udp::endpoint& address) {
    platform::UniqueFd socket(
        ::socket(address.protocol().family(), SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) {
        return std::unexpected(io_error(errno));
    }
    if (::bind(socket.get(), address.data(), static_cast<socklen_t>(address.size())) != 0) {
        return std::unexpected(io_error(errno));
    }
    return socket;
}

Result<udp::endpoint> local_endpoint(int socket) {
    udp::endpoint local;
    auto size = static_cast<socklen_t>(local.capacity());
    if (::getsockname(socket, local.data(), &size) != 0) {
        return std::unexpected(io_error(errno));
    }
    local.resize(size);
    return local;
}

asio::awaitable<void> watch_shutdown(ShutdownWait shutdown, std::shared_ptr<ServeWake> wake) {
    co_await shutdown();
    wake->stopped.store(true);
    wake->ring();
}

} // namespace

AsyncAgent::AsyncAgent(udp::endpoint local, std::shared_ptr<AgentNotifier> notifier,
                       std::unique_ptr<ServeThreads> serving)
    : local_(local), notifier_(std::move(notifier)), serving_(std::move(serving)) {}

AsyncAgent::~AsyncAgent() {
    serving_.reset();
    notifier_->closed.store(true);
    for (const auto& task : refresh_tasks_) {
        task.abort();
    }
}

void AsyncAgent::keep_refresh_tasks(std::vector<runtime::TaskHandle<void>> tasks) {
    refresh_tasks_ = std::move(tasks);
}

Result<std::unique_ptr<AsyncAgent>>
AsyncAgent::bind(std::shared_ptr<const config::AgentConfig> config,
                 std::shared_ptr<snmp::AuthoritativeEngineRuntime> engine,
                 std::shared_ptr<const request::RequestHandler> handler,
                 std::size_t serve_threads) {
    QUARVEL_TRY_ASSIGN(auto socket, open_socket(endpoint_of(config->listen_address)));
    QUARVEL_TRY_ASSIGN(const auto local, local_endpoint(socket.get()));
    auto notifier = AgentNotifier::create(*config, std::move(engine), socket_address_of(local));
    QUARVEL_TRY_ASSIGN(
        auto serving,
        ServeThreads::start(
            std::make_shared<const platform::UniqueFd>(std::move(socket)), std::move(handler),
            ServeThreadsOptions{.threads = std::max<std::size_t>(serve_threads, 1),
                                .buffer_size =
                                    std::min<std::size_t>(config->max_packet_size, 65535),
                                .max_concurrent_requests = config->max_concurrent_requests}));
    return std::unique_ptr<AsyncAgent>(
        new AsyncAgent(local, std::move(notifier), std::move(serving)));
}

asio::awaitable<Result<void>> AsyncAgent::serve_until(ShutdownWait shutdown) {
    const auto executor = co_await asio::this_coro::executor;
    auto wake = std::make_shared<ServeWake>(executor);
    auto& threads = *serving_;
    threads.open(executor, [wake] { wake->ring(); });
    auto watcher = runtime::spawn(executor, watch_shutdown(std::move(shutdown), wake));
    Result<void> served;
    // The stop, then finished deferred requests and failures; the threads admit datagrams.
    for (;;) {
        if (wake->stopped.load()) {
            threads.stop();
            co_await threads.shutdown();
            break;
        }
        served = threads.reap_finished();
        if (!served) {
            break;
        }
        if (wake->go_to_sleep()) {
            co_await wake->sleep();
        }
    }
    threads.stop();
    watcher.abort();
    co_await watcher.join();
    serving_.reset();
    co_return served;
}

} // namespace quarvel::agent::server

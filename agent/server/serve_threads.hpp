#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "agent/core/error.hpp"
#include "agent/platform/unique_fd.hpp"
#include "agent/request/request_handler.hpp"
#include "agent/runtime/task_set.hpp"
#include "agent/server/in_flight.hpp"
#include "agent/server/send_response.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent::server {

class DatagramBatch;

struct ServeThreadsOptions {
    std::size_t threads = 1;
    std::size_t batch = 16;      // datagrams read, and replies sent, per call
    std::size_t buffer_size = 0; // receive buffer per datagram
    std::size_t max_concurrent_requests = 64;
};

// The threads that serve the socket. Each reads datagrams in batches, answers on the spot every
// request whose answer is at hand, sends the batch's replies together, and sleeps only in a wait
// for the socket (one thread woken per datagram) or for a free in-flight slot. A deferred request
// becomes a task on the runtime that keeps its in-flight slot until it has ended; its result is
// concluded by the serve loop. An error that ends serving, from a thread or a deferred request,
// stops the threads' reading and rings the loop. The threads are made before serving begins, so
// that serving never waits for a thread the host may no longer give; they read once opened.
class ServeThreads {
public:
    using Tasks = runtime::TaskSet<Result<ServeOutcome>>;

    // Makes the threads, which wait for `open` (or `stop`) before they read.
    static Result<std::unique_ptr<ServeThreads>>
    start(std::shared_ptr<const platform::UniqueFd> socket,
          std::shared_ptr<const request::RequestHandler> handler,
          const ServeThreadsOptions& options);
    ServeThreads(const ServeThreads&) = delete;
    ServeThreads& operator=(const ServeThreads&) = delete;
    // Stops the threads; deferred requests still running are aborted.
    ~ServeThreads();

    // Lets the threads read, once: deferred requests run on `executor`, and `ring` is called from
    // any thread when the serve loop must look: a deferred request finished, or a serving thread
    // failed.
    void open(const asio::any_io_executor& executor, std::function<void()> ring);
    // Stops reading, for good, and waits for the threads, which drop the rest of their batch.
    void stop();
    // Concludes the deferred requests that finished, then a serving thread's failure: success to
    // go on, or the error that ends serving.
    Result<void> reap_finished();
    // After `stop`: aborts the deferred requests and waits until all have ended, discarding their
    // results.
    asio::awaitable<void> shutdown();

private:
    ServeThreads(std::shared_ptr<const platform::UniqueFd> socket,
                 std::shared_ptr<const request::RequestHandler> handler,
                 const ServeThreadsOptions& options, platform::UniqueFd stop_event);

    // Ends every thread's reading and waiting; idempotent.
    void stop_reading();
    void serve();
    // Waits until the threads are opened or stopped: true when opened and not stopped.
    bool wait_opened();
    Result<void> serve_batches(int poller);
    // What became of a datagram: answered on the spot (its reply queued, or none due), or deferred
    // to a task that keeps its in-flight slot.
    enum class Handling : std::uint8_t { Answered, Deferred };
    Handling handle_datagram(DatagramBatch& batch, std::size_t i);
    void fail(Error error);

    ServeThreadsOptions options_;
    std::shared_ptr<const platform::UniqueFd> socket_;
    std::shared_ptr<const request::RequestHandler> handler_;
    std::shared_ptr<InFlight> in_flight_;
    // Set by `open`, before any thread reads.
    std::function<void()> ring_;
    platform::UniqueFd stop_event_; // readable once serving stops: wakes every thread's wait
    std::atomic<bool> stopping_{false};
    support::Mutex mutex_;
    std::unique_ptr<Tasks> deferred_ QUARVEL_GUARDED_BY(mutex_);
    std::optional<Error> failure_ QUARVEL_GUARDED_BY(mutex_);
    bool opened_ QUARVEL_GUARDED_BY(mutex_) = false;
    std::condition_variable opened_or_stopped_;
    std::vector<std::thread> threads_;
};

} // namespace quarvel::agent::server

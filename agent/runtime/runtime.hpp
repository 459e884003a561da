#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "agent/runtime/blocking_pool.hpp"
#include "agent/runtime/task.hpp"
#include "agent/runtime/task_failure.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent::runtime {

struct RuntimeOptions {
    std::size_t io_threads = 0; // 0: one per processor the process may run on
    std::size_t blocking_threads = BlockingPool::default_threads;
};

// The asynchronous runtime: one I/O context run by a fixed set of I/O threads, with a blocking
// pool beside it. Dropping it stops the I/O threads (tasks still running are dropped at their
// suspension points), then tells the stoppable jobs to stop and waits for the blocking jobs already
// running. A task dropped while it waits on a producer (a semaphore, a mailbox) is held by that
// producer and never freed: drain() first lets aborted tasks end.
class Runtime {
public:
    // Fails with the operating system's error when the I/O context or a thread cannot be created.
    static std::expected<std::unique_ptr<Runtime>, std::error_code>
    create(const RuntimeOptions& options = {});

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    // The executor to spawn tasks on; every task gets its own strand of it.
    asio::any_io_executor executor() { return io_.get_executor(); }
    std::size_t io_threads() const { return threads_.size(); }

    // Stops keeping the I/O threads busy and waits, at most `limit`, until they run out of work:
    // every task has ended and every wait is over. True when they did; no task runs after that.
    bool drain(std::chrono::milliseconds limit);

    // Runs `main` as a task and blocks the calling thread (not an I/O thread) until it ends.
    template <class T>
    TaskResult<T> block_on(asio::awaitable<T> main) {
        std::promise<TaskResult<T>> ended;
        auto result = ended.get_future();
        detail::launch(executor(), std::move(main),
                       [&ended](TaskResult<T> outcome) { ended.set_value(std::move(outcome)); });
        return result.get();
    }

private:
    explicit Runtime(std::size_t io_threads);
    void start(std::size_t io_threads, std::size_t blocking_threads);
    void stop();

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
    std::vector<std::thread> threads_;
    support::Mutex mutex_;
    std::condition_variable ended_;
    std::size_t ended_threads_ QUARVEL_GUARDED_BY(mutex_) = 0;
};

} // namespace quarvel::agent::runtime

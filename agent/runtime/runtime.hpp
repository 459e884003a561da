#pragma once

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

namespace quarvel::agent::runtime {

struct RuntimeOptions {
    std::size_t io_threads = 0; // 0: one per processor the process may run on
    std::size_t blocking_threads = BlockingPool::default_threads;
};

// The asynchronous runtime: one I/O context run by a fixed set of I/O threads, with a blocking
// pool beside it. Dropping it stops the I/O threads (tasks still running are dropped at their
// suspension points), then tells the stoppable jobs to stop and waits for the blocking jobs already
// running.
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
};

} // namespace quarvel::agent::runtime

#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>
#include <asio/this_coro.hpp>

#include "agent/runtime/task_failure.hpp"
#include "agent/runtime/waiter.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent::runtime {

// A fixed set of threads for blocking work (file reads, fsync, waiting for children), kept off the
// I/O threads. It is a service of the I/O context: `run_blocking` finds it from the executor of
// the awaiting task. At shutdown queued jobs are dropped and running ones are let finish.
class BlockingPool : public asio::execution_context::service {
public:
    static constexpr std::size_t default_threads = 16;
    static asio::execution_context::id id;

    // Throws std::system_error when a thread cannot be started.
    explicit BlockingPool(asio::execution_context& context, std::size_t threads = default_threads);
    ~BlockingPool() override;

    // Queues a job; after shutdown the job is dropped unrun.
    void post(std::move_only_function<void()> job);

private:
    void shutdown() override;
    void work();

    support::Mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> jobs_ QUARVEL_GUARDED_BY(mutex_);
    bool stopping_ QUARVEL_GUARDED_BY(mutex_) = false;
    std::vector<std::thread> threads_;
};

namespace detail {

template <class F>
TaskResult<std::invoke_result_t<F&>> invoke_catching(F& job) {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            job();
            return {};
        } else {
            return job();
        }
    } catch (...) {
        return std::unexpected(TaskFailure::from(std::current_exception()));
    }
}

} // namespace detail

// Runs `job` on the blocking pool and waits for its result (TaskFailure::failed when it threw).
// When the awaiting task is cancelled (aborted, or a time-out around this wait expired), the wait
// ends at once while the job runs on to its end unobserved and its result is dropped.
template <class F>
asio::awaitable<TaskResult<std::invoke_result_t<F&>>> run_blocking(F job) {
    using Result = TaskResult<std::invoke_result_t<F&>>;
    auto executor = co_await asio::this_coro::executor;
    auto& pool = asio::use_service<BlockingPool>(asio::query(executor, asio::execution::context));
    co_return co_await detail::wait_for<Result>(
        [&pool, &job](std::shared_ptr<detail::Waiter<Result>> waiter) {
            pool.post([waiter = std::move(waiter), job = std::move(job)]() mutable {
                auto result = detail::invoke_catching(job);
                waiter->try_complete(result);
            });
        });
}

} // namespace quarvel::agent::runtime

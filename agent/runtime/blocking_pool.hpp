#pragma once

#include <cstddef>
#include <type_traits>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>
#include <asio/this_coro.hpp>

#include "agent/runtime/job_threads.hpp"
#include "agent/runtime/task_failure.hpp"

namespace quarvel::agent::runtime {

// The threads for blocking work, kept off the I/O threads. Short jobs (file reads, fsync, short
// commands, waiting for children) share a fixed set. Jobs that wait for long (commands that run
// for seconds) get threads of their own, up to `max_stoppable_jobs` at once, so the short jobs
// never queue behind them; they are told to stop at shutdown. One of those is made at once, so that
// a job always has a thread to run on even when the host gives no more. It is a service of the I/O
// context: `run_blocking` and `run_stoppable` find it from the executor of the awaiting task. At
// shutdown queued jobs are dropped and running ones are let finish.
class BlockingPool : public asio::execution_context::service {
public:
    static constexpr std::size_t default_threads = 16;
    static constexpr std::size_t max_stoppable_jobs = 64;
    static asio::execution_context::id id;

    // Throws std::system_error when a thread or a descriptor cannot be had.
    explicit BlockingPool(asio::execution_context& context, std::size_t threads = default_threads)
        : asio::execution_context::service(context), short_jobs_(threads, threads),
          stoppable_jobs_(max_stoppable_jobs, 1) {}

    JobThreads& short_jobs() { return short_jobs_; }
    JobThreads& stoppable_jobs() { return stoppable_jobs_; }

private:
    void shutdown() override {
        stoppable_jobs_.shutdown();
        short_jobs_.shutdown();
    }

    JobThreads short_jobs_;
    JobThreads stoppable_jobs_;
};

namespace detail {

inline BlockingPool& pool_of(const asio::any_io_executor& executor) {
    return asio::use_service<BlockingPool>(asio::query(executor, asio::execution::context));
}

} // namespace detail

// Runs `job` on the blocking pool's short-job threads and waits for its result
// (TaskFailure::failed when it threw). When the awaiting task is cancelled (aborted, or a time-out
// around this wait expired), the wait ends at once while the job runs on to its end unobserved and
// its result is dropped.
template <class F>
asio::awaitable<TaskResult<std::invoke_result_t<F&>>> run_blocking(F job) {
    auto& pool = detail::pool_of(co_await asio::this_coro::executor);
    auto unstoppable = [job = std::move(job)](int) mutable {
        return job();
    };
    auto ran = detail::run_job(pool.short_jobs(), std::move(unstoppable));
    co_return co_await std::move(ran);
}

// Runs `job(stop_fd)` on a thread of its own and waits for its result, as run_blocking does.
// `stop_fd` becomes readable when the runtime shuts down: a job that watches it ends at once, so
// shutdown never waits for the rest of its work.
template <class F>
asio::awaitable<TaskResult<std::invoke_result_t<F&, int>>> run_stoppable(F job) {
    auto& pool = detail::pool_of(co_await asio::this_coro::executor);
    auto ran = detail::run_job(pool.stoppable_jobs(), std::move(job));
    co_return co_await std::move(ran);
}

} // namespace quarvel::agent::runtime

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

#include "agent/runtime/task_failure.hpp"
#include "agent/runtime/waiter.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent::runtime {

// The threads beneath the runtime's two pools: jobs queue and run one per thread. `started`
// threads start at once; more start when a job finds no thread idle, up to `max_threads`. Every job
// is handed the stop descriptor, which becomes readable at shutdown; shutdown drops the queued jobs
// and joins the threads, so it waits for the running jobs unless they watch that descriptor.
class JobThreads {
public:
    using Job = std::move_only_function<void(int stop_fd)>;

    // Throws std::system_error when the descriptor or a thread of the first `started` cannot be
    // had.
    JobThreads(std::size_t max_threads, std::size_t started);
    JobThreads(const JobThreads&) = delete;
    JobThreads& operator=(const JobThreads&) = delete;
    ~JobThreads();

    // Queues a job; after shutdown the job is dropped unrun.
    void post(Job job);
    void shutdown();

private:
    void start_thread() QUARVEL_REQUIRES(mutex_);
    void work();

    std::size_t max_threads_;
    support::Mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_ QUARVEL_GUARDED_BY(mutex_);
    std::vector<std::thread> threads_ QUARVEL_GUARDED_BY(mutex_);
    std::size_t idle_ QUARVEL_GUARDED_BY(mutex_) = 0;
    bool stopping_ QUARVEL_GUARDED_BY(mutex_) = false;
    // An eventfd, written once at shutdown and never read: readable from then on.
    int stop_fd_;
};

// What `job()` returns, or TaskFailure::failed when it threw: the task boundary where an
// exception becomes a value.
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

namespace detail {

// Runs `job(stop_fd)` on `threads` and waits for its result (TaskFailure::failed when it threw).
// When the awaiting task is cancelled, the wait ends at once while the job runs on to its end
// unobserved and its result is dropped.
template <class F>
asio::awaitable<TaskResult<std::invoke_result_t<F&, int>>> run_job(JobThreads& threads, F job) {
    using Result = TaskResult<std::invoke_result_t<F&, int>>;
    co_return co_await wait_for<Result>([&threads, &job](std::shared_ptr<Waiter<Result>> waiter) {
        threads.post([waiter = std::move(waiter), job = std::move(job)](int stop_fd) mutable {
            auto bound = [&job, stop_fd] {
                return job(stop_fd);
            };
            auto result = invoke_catching(bound);
            waiter->try_complete(result);
        });
    });
}

} // namespace detail
} // namespace quarvel::agent::runtime

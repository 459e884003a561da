/*
 * Receives tokens from the trigger queue and starts each token's command run in its own task
 * within a task set, dropping finished runs as it goes. A closed queue ends the loop. `spawn`
 * moves the job into shared ownership so that the running coroutine keeps it alive.
 */
#include "agent/extend/trigger_job.hpp"

#include <asio/this_coro.hpp>

#include "agent/extend/extend_runs.hpp"
#include "agent/runtime/task_set.hpp"

namespace quarvel::agent::extend {
namespace {

// Passes true to ensure_output for every triggered run.
asio::awaitable<void> run_triggered(std::shared_ptr<ExtendStore> store, Token token) {
    auto running = ensure_output(std::move(store), std::move(token), true);
    co_await std::move(running);
}

// The job owns itself while it runs.
asio::awaitable<void> run_owned(std::shared_ptr<ExtendTriggerJob> job) {
    auto running = job->run();
    co_await std::move(running);
}

} // namespace

// The task set is created on this coroutine's executor, so every run shares the job's executor.
// When `run` returns, the task set goes with it.
asio::awaitable<void> ExtendTriggerJob::run() {
    runtime::TaskSet<void> runs(co_await asio::this_coro::executor);
    for (;;) {
        auto receiving = trigger_receiver.receive();
        auto token = co_await std::move(receiving);
        // Finished runs are forgotten; their results, failures included, are of no interest.
        while (runs.try_join_next()) {
        }
        // An empty token means the queue has closed, and the job ends.
        if (!token) {
            co_return;
        }
        runs.spawn(run_triggered(store, std::move(*token)));
    }
}

// Consumes the job: it is moved into a shared_ptr that `run_owned` holds for as long as the
// coroutine runs.
runtime::TaskHandle<void> ExtendTriggerJob::spawn(const asio::any_io_executor& executor) && {
    return runtime::spawn(executor,
                          run_owned(std::make_shared<ExtendTriggerJob>(std::move(*this))));
}

} // namespace quarvel::agent::extend

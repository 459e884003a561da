#pragma once

// The trigger job: runs the command of every token a committed run-command SET queued, each in a
// task of its own; the store's command slots bound how many run at once and each token's run lock
// keeps its runs in order.

#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "agent/extend/extend_store.hpp"
#include "agent/runtime/task.hpp"

namespace quarvel::agent::extend {

struct ExtendTriggerJob {
    std::shared_ptr<ExtendStore> store;
    TriggerReceiver trigger_receiver;

    // Until the queue closes; then aborts the runs still going.
    asio::awaitable<void> run();
};

// The spawned trigger job; destroying it aborts the job and its runs.
class RunningTriggerJob {
public:
    static std::shared_ptr<RunningTriggerJob> spawn(const asio::any_io_executor& executor,
                                                    ExtendTriggerJob job);

    explicit RunningTriggerJob(runtime::TaskHandle<void> task) : task_(std::move(task)) {}
    RunningTriggerJob(const RunningTriggerJob&) = delete;
    RunningTriggerJob& operator=(const RunningTriggerJob&) = delete;
    ~RunningTriggerJob() { task_.abort(); }

private:
    runtime::TaskHandle<void> task_;
};

} // namespace quarvel::agent::extend

#pragma once

// The trigger job: runs the command of every token a committed run-command SET queued, each in a
// task of its own; the store's command slots bound how many run at once and each token's run lock
// keeps its runs in order.

#include <memory>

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
    // Starts the job in a task of its own; aborting the task aborts the job and its runs.
    runtime::TaskHandle<void> spawn(const asio::any_io_executor& executor) &&;
};

} // namespace quarvel::agent::extend

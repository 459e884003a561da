#pragma once

// The periodic task of a refreshed group: one refresh (collect, build, publish) every period on
// the group's clock, until the agent that started it at binding aborts it. A refresh's failure is
// dropped without a log line: what it failed to replace stays served, and the next period tries
// again.

#include <functional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/refresh_clock.hpp"
#include "agent/runtime/task.hpp"
#include "agent/runtime/time.hpp"

namespace quarvel::agent {

struct RefreshSchedule {
    runtime::Duration period;
    // Refresh as soon as the task starts instead of one period later (a group without a start-up
    // refresh at binding).
    bool refresh_at_start = false;
};

using Refresh = std::move_only_function<asio::awaitable<ManagedResult<void>>()>;

// Starts the job's task on `executor`; `clock` outlives it.
runtime::TaskHandle<void> spawn_refresh_job(const asio::any_io_executor& executor,
                                            RefreshClock& clock, RefreshSchedule schedule,
                                            Refresh refresh);

} // namespace quarvel::agent

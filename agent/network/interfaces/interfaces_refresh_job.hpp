#pragma once

// The interfaces group's periodic job: every interval, one collection on the blocking pool (at
// most one in flight), then the group publishes its samples. Failures are dropped: the previous
// snapshot stays served.

#include <chrono>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "agent/framework/collection.hpp"
#include "agent/framework/refresh_clock.hpp"
#include "agent/network/interfaces/host_interface_collector.hpp"
#include "agent/network/interfaces/interfaces_group.hpp"
#include "agent/runtime/task.hpp"

namespace quarvel::agent::interfaces {

class InterfacesRefreshJob {
public:
    using Clock = std::chrono::steady_clock;

    // Collects once with `collector` and creates the group serving that first snapshot. `start`
    // is the agent's start instant, from which the group counts its time stamps; `clock` outlives
    // the job.
    static ManagedResult<InterfacesRefreshJob>
    create(const mib::MibRegistry& mibs, Clock::time_point start,
           std::unique_ptr<HostInterfaceCollector> collector, RefreshClock& clock,
           runtime::Duration interval);

    const std::shared_ptr<InterfacesGroup>& group() const { return state_->group; }

    // Starts the periodic task; the first collection comes one interval after.
    runtime::TaskHandle<void> spawn(const asio::any_io_executor& executor) &&;

private:
    struct State {
        // One collection, then its publication.
        asio::awaitable<ManagedResult<void>> refresh();

        std::shared_ptr<InterfacesGroup> group;
        // Shared with the collection's blocking run, which may outlive the job.
        std::shared_ptr<HostInterfaceCollector> collector;
        Collection collection;
        Clock::time_point start;
    };

    explicit InterfacesRefreshJob(std::shared_ptr<State> state, RefreshClock& clock,
                                  runtime::Duration interval)
        : state_(std::move(state)), clock_(&clock), interval_(interval) {}

    std::shared_ptr<State> state_;
    RefreshClock* clock_;
    runtime::Duration interval_;
};

} // namespace quarvel::agent::interfaces

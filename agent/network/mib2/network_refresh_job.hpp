#pragma once

// The network group's periodic job: every interval the enabled sections are collected
// concurrently, each on the blocking pool under the collection time-out with at most one run in
// flight, then the group publishes them. Failures are dropped: each failed section's previous
// instances stay served.

#include <chrono>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "agent/framework/collection.hpp"
#include "agent/framework/refresh_clock.hpp"
#include "agent/network/mib2/network_collectors.hpp"
#include "agent/network/mib2/network_group.hpp"
#include "agent/runtime/task.hpp"

namespace quarvel::agent::mib2 {

struct NetworkSettings {
    runtime::Duration refresh_interval;
    runtime::Duration collection_timeout;
    NetworkSwitches switches;
};

class NetworkRefreshJob {
public:
    using Clock = std::chrono::steady_clock;

    // Creates the group serving the enabled sections built from empty samples. `start` is the
    // agent's start instant, from which ipAddressTable counts its time stamps; `clock` outlives
    // the job.
    static ManagedResult<NetworkRefreshJob>
    create(const mib::MibRegistry& mibs, NetworkSettings settings, Clock::time_point start,
           std::shared_ptr<const NetworkCollectors> collectors, RefreshClock& clock);

    const std::shared_ptr<NetworkGroup>& group() const { return state_->group; }

    // One collection of the enabled sections and their publication: the start-up refresh at
    // binding, whose failure leaves the sections built from empty samples.
    asio::awaitable<ManagedResult<void>> refresh() const { return state_->refresh(); }

    // Starts the periodic task; the first refresh comes one interval after.
    runtime::TaskHandle<void> spawn(const asio::any_io_executor& executor) &&;

private:
    struct State {
        asio::awaitable<ManagedResult<void>> refresh();

        std::shared_ptr<NetworkGroup> group;
        // Shared with the collections' blocking runs, which may outlive the job.
        std::shared_ptr<const NetworkCollectors> collectors;
        NetworkSwitches switches;
        Collection ip;
        Collection tcp;
        Collection udp;
        Clock::time_point start;
    };

    NetworkRefreshJob(std::shared_ptr<State> state, RefreshClock& clock, runtime::Duration interval)
        : state_(std::move(state)), clock_(&clock), interval_(interval) {}

    std::shared_ptr<State> state_;
    RefreshClock* clock_;
    runtime::Duration interval_;
};

} // namespace quarvel::agent::mib2

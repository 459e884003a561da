#pragma once

// The network group's refresh job: every interval the enabled sections are collected
// concurrently, each on the blocking pool under the collection time-out with at most one run in
// flight, then the group publishes them. Failures are dropped: each failed section's previous
// instances stay served.

#include <memory>

#include "agent/framework/refresh/periodic_group.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/network/mib2/network_collectors.hpp"
#include "agent/network/mib2/network_group.hpp"

namespace quarvel::agent::mib2 {

struct NetworkSettings {
    runtime::Duration refresh_interval;
    runtime::Duration collection_timeout;
    NetworkSwitches switches;
};

// Creates and registers the group serving the enabled sections built from empty samples, and
// makes its job, with one refresh at binding whose failure leaves those. A section that is off
// is none in every refresh; one that failed, outlived the collection time-out or was skipped is
// its error. `start` is the agent's start instant on `clock`, from which ipAddressTable counts
// its time stamps; `clock` outlives the job.
ManagedResult<GroupRefresh<NetworkGroup>>
create_network_refresh(ManagedObjectRegistry& registry, NetworkSettings settings,
                       RefreshClock::TimePoint start,
                       std::shared_ptr<const NetworkCollectors> collectors, RefreshClock& clock);

} // namespace quarvel::agent::mib2

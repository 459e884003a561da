#pragma once

// The interfaces group's refresh job: every interval, one collection on the blocking pool, then
// the group publishes its samples. Failures are dropped: the previous snapshot stays served.

#include <memory>

#include "agent/framework/refresh/periodic_group.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/network/interfaces/host_interface_collector.hpp"
#include "agent/network/interfaces/interfaces_group.hpp"

namespace quarvel::agent::interfaces {

// Collects once with `collector`, on this thread, then creates and registers the group serving
// that first snapshot and makes its job, which collects with `collector` every interval. `start`
// is the agent's start instant on `clock`, from which the group counts its time stamps; `clock`
// outlives the job. It has no start-up refresh: the first periodic collection comes one interval
// after its task starts.
ManagedResult<GroupRefresh<InterfacesGroup>>
create_interfaces_refresh(ManagedObjectRegistry& registry, RefreshClock::TimePoint start,
                          std::shared_ptr<HostInterfaceCollector> collector, RefreshClock& clock,
                          runtime::Duration interval);

} // namespace quarvel::agent::interfaces

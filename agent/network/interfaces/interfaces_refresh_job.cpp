/*
 * Connects a collector, the interfaces group and a periodic job. One synchronous collection seeds
 * the group, and the group is registered with the registry before any job exists. The job's
 * collect step then calls the same collector, and its publish step feeds each result into that
 * group.
 */
#include "agent/network/interfaces/interfaces_refresh_job.hpp"

#include "support/expected.hpp"

namespace quarvel::agent::interfaces {

ManagedResult<GroupRefresh<InterfacesGroup>>
create_interfaces_refresh(ManagedObjectRegistry& registry, RefreshClock::TimePoint start,
                          std::shared_ptr<HostInterfaceCollector> collector, RefreshClock& clock,
                          runtime::Duration interval) {
    QUARVEL_TRY_ASSIGN(auto samples, collector->collect());
    QUARVEL_TRY_ASSIGN(auto group, InterfacesGroup::create(registry.mib(), std::move(samples)));
    // If registration fails, the error returns before the job is made, so no job publishes into an
    // unregistered group.
    QUARVEL_TRY(register_group(registry, group->tables()));
    auto job = std::make_shared<const PeriodicGroup<std::vector<InterfaceSample>>>(
        GroupSchedule{.name = "interfaces", .clock = clock, .start = start, .period = interval},
        Collect<std::vector<InterfaceSample>>{.run =
                                                  [collector] {
                                                      return collector->collect();
                                                  }},
        [group](std::vector<InterfaceSample> samples, std::uint32_t now) {
            return group->publish(std::move(samples), now);
        });
    return GroupRefresh<InterfacesGroup>{std::move(group), std::move(job)};
}

} // namespace quarvel::agent::interfaces

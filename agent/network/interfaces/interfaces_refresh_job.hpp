#pragma once

// The interfaces group's periodic job: every interval, one collection on the blocking pool, then
// the group publishes its samples. Failures are dropped: the previous snapshot stays served.

#include <memory>
#include <vector>

#include "agent/framework/refresh/collection.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/framework/refresh/refresh_job.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/network/interfaces/host_interface_collector.hpp"
#include "agent/network/interfaces/interfaces_group.hpp"

namespace quarvel::agent::interfaces {

class InterfacesRefreshJob final : public RefreshJob<std::vector<InterfaceSample>> {
public:
    // Collects once with `collector`, then creates and registers the group serving that first
    // snapshot. `start` is the agent's start instant on `clock`, from which the group counts its
    // time stamps; `clock` outlives the job. It has no start-up refresh: the first periodic
    // collection comes one interval after its task starts.
    static ManagedResult<InterfacesRefreshJob>
    create(ManagedObjectRegistry& registry, RefreshClock::TimePoint start,
           std::unique_ptr<HostInterfaceCollector> collector, RefreshClock& clock,
           runtime::Duration interval);

    const std::shared_ptr<InterfacesGroup>& group() const { return group_; }

    // RefreshJob
    asio::awaitable<ManagedResult<std::vector<InterfaceSample>>> collect() const override;

private:
    InterfacesRefreshJob(std::shared_ptr<InterfacesGroup> group,
                         std::shared_ptr<HostInterfaceCollector> collector, RefreshClock& clock,
                         runtime::Duration interval, RefreshClock::TimePoint start);

    // RefreshJob
    ManagedResult<void> publish(std::vector<InterfaceSample> samples,
                                RefreshClock::TimePoint now) const override;

    std::shared_ptr<InterfacesGroup> group_;
    // Shared with the collection's blocking run, which may outlive the job.
    std::shared_ptr<HostInterfaceCollector> collector_;
    std::shared_ptr<Collection> collection_;
    RefreshClock::TimePoint start_;
};

} // namespace quarvel::agent::interfaces

#pragma once

// The network group's periodic job: every interval the enabled sections are collected
// concurrently, each on the blocking pool under the collection time-out with at most one run in
// flight, then the group publishes them. Failures are dropped: each failed section's previous
// instances stay served.

#include <memory>

#include "agent/framework/refresh/collection.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/framework/refresh/refresh_job.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/network/mib2/network_collectors.hpp"
#include "agent/network/mib2/network_group.hpp"

namespace quarvel::agent::mib2 {

struct NetworkSettings {
    runtime::Duration refresh_interval;
    runtime::Duration collection_timeout;
    NetworkSwitches switches;
};

// What one refresh collected, section by section.
struct NetworkSections {
    SectionResult<IpSample> ip;
    SectionResult<TcpSample> tcp;
    SectionResult<UdpSample> udp;
};

class NetworkRefreshJob final : public RefreshJob<NetworkSections> {
public:
    // Creates and registers the group serving the enabled sections built from empty samples.
    // `start` is the agent's start instant on `clock`, from which ipAddressTable counts its time
    // stamps; `clock` outlives the job.
    static ManagedResult<NetworkRefreshJob>
    create(ManagedObjectRegistry& registry, NetworkSettings settings, RefreshClock::TimePoint start,
           std::shared_ptr<const NetworkCollectors> collectors, RefreshClock& clock);

    const std::shared_ptr<NetworkGroup>& group() const { return group_; }

    // PeriodicJob: one refresh at binding, whose failure leaves the sections built from empty
    // samples.
    asio::awaitable<ManagedResult<void>> initialize() const override { return refresh(); }
    // RefreshJob: a section that is off is none; one that failed or outlived the collection
    // time-out is its error.
    asio::awaitable<ManagedResult<NetworkSections>> collect() const override;

private:
    NetworkRefreshJob(std::shared_ptr<NetworkGroup> group,
                      std::shared_ptr<const NetworkCollectors> collectors, NetworkSettings settings,
                      RefreshClock& clock, RefreshClock::TimePoint start);

    // RefreshJob
    ManagedResult<void> publish(NetworkSections sections,
                                RefreshClock::TimePoint now) const override;

    std::shared_ptr<NetworkGroup> group_;
    // Shared with the collections' blocking runs, which may outlive the job.
    std::shared_ptr<const NetworkCollectors> collectors_;
    NetworkSwitches switches_;
    std::shared_ptr<Collection> ip_;
    std::shared_ptr<Collection> tcp_;
    std::shared_ptr<Collection> udp_;
    RefreshClock::TimePoint start_;
};

} // namespace quarvel::agent::mib2

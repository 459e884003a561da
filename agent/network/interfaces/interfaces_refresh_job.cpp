#include "agent/network/interfaces/interfaces_refresh_job.hpp"

#include "agent/framework/refresh/refresh_clock.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::interfaces {

InterfacesRefreshJob::InterfacesRefreshJob(std::shared_ptr<InterfacesGroup> group,
                                           std::shared_ptr<HostInterfaceCollector> collector,
                                           RefreshClock& clock, runtime::Duration interval,
                                           RefreshClock::TimePoint start)
    : RefreshJob("interfaces", clock, {.period = interval}), group_(std::move(group)),
      collector_(std::move(collector)),
      collection_(std::make_shared<Collection>("interfaces", clock)), start_(start) {}

ManagedResult<InterfacesRefreshJob>
InterfacesRefreshJob::create(ManagedObjectRegistry& registry, RefreshClock::TimePoint start,
                             std::unique_ptr<HostInterfaceCollector> collector, RefreshClock& clock,
                             runtime::Duration interval) {
    QUARVEL_TRY_ASSIGN(auto samples, collector->collect());
    QUARVEL_TRY_ASSIGN(auto group, InterfacesGroup::create(registry.mib(), std::move(samples),
                                                           uptime_ticks(clock.now() - start)));
    QUARVEL_TRY(register_group(registry, group));
    return InterfacesRefreshJob(std::move(group), std::move(collector), clock, interval, start);
}

asio::awaitable<ManagedResult<std::vector<InterfaceSample>>> InterfacesRefreshJob::collect() const {
    // Named, not temporaries of the co_await: g++ 12 destroys such temporaries twice.
    auto collect = [collector = collector_] {
        return collector->collect();
    };
    auto collected = collection_->run(std::move(collect));
    co_return co_await std::move(collected);
}

ManagedResult<void> InterfacesRefreshJob::publish(std::vector<InterfaceSample> samples,
                                                  RefreshClock::TimePoint now) const {
    return group_->publish(std::move(samples), uptime_ticks(now - start_));
}

} // namespace quarvel::agent::interfaces

#include "agent/network/interfaces/interfaces_refresh_job.hpp"

#include "agent/framework/refresh_job.hpp"
#include "agent/framework/system_group.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::interfaces {
namespace {

std::uint32_t ticks_since(InterfacesRefreshJob::Clock::time_point start) {
    return uptime_ticks(InterfacesRefreshJob::Clock::now() - start);
}

} // namespace

ManagedResult<InterfacesRefreshJob>
InterfacesRefreshJob::create(const mib::MibRegistry& mibs, Clock::time_point start,
                             std::unique_ptr<HostInterfaceCollector> collector, RefreshClock& clock,
                             runtime::Duration interval) {
    QUARVEL_TRY_ASSIGN(auto samples, collector->collect());
    QUARVEL_TRY_ASSIGN(auto group,
                       InterfacesGroup::create(mibs, std::move(samples), ticks_since(start)));
    // A collection still running after one interval is taken as hung.
    auto state = std::make_shared<State>(State{
        .group = std::move(group),
        .collector = std::move(collector),
        .collection = Collection("interfaces", clock, interval),
        .start = start,
    });
    return InterfacesRefreshJob(std::move(state), clock, interval);
}

asio::awaitable<ManagedResult<void>> InterfacesRefreshJob::State::refresh() {
    // Named, not temporaries of the co_await: g++ 12 destroys such temporaries twice.
    auto collect = [collector = collector] {
        return collector->collect();
    };
    auto collected = collection.run(std::move(collect));
    auto samples = co_await std::move(collected);
    if (!samples) {
        co_return std::unexpected(std::move(samples.error()));
    }
    co_return group->publish(std::move(*samples), ticks_since(start));
}

runtime::TaskHandle<void> InterfacesRefreshJob::spawn(const asio::any_io_executor& executor) && {
    return spawn_refresh_job(executor, *clock_, {.period = interval_},
                             [state = std::move(state_)] { return state->refresh(); });
}

} // namespace quarvel::agent::interfaces

#include "agent/network/mib2/network_refresh_job.hpp"

#include "agent/framework/refresh_job.hpp"
#include "agent/framework/system_group.hpp"
#include "agent/runtime/wait_all.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::mib2 {
namespace {

// Runs `collect` in `collection` when the section is on; none at once otherwise.
template <class Collect>
asio::awaitable<std::optional<std::invoke_result_t<Collect&>>>
collect_section(bool enabled, Collection& collection, Collect collect) {
    if (!enabled) {
        co_return std::nullopt;
    }
    // Named, not temporaries of the co_await: g++ 12 destroys such temporaries twice.
    auto run = collection.run(std::move(collect));
    co_return co_await std::move(run);
}

} // namespace

ManagedResult<NetworkRefreshJob> NetworkRefreshJob::create(
    const mib::MibRegistry& mibs, NetworkSettings settings, Clock::time_point start,
    std::shared_ptr<const NetworkCollectors> collectors, RefreshClock& clock) {
    QUARVEL_TRY_ASSIGN(auto group, NetworkGroup::create(mibs, settings.switches));
    const auto timeout = settings.collection_timeout;
    auto state = std::make_shared<State>(State{
        .group = std::move(group),
        .collectors = std::move(collectors),
        .switches = settings.switches,
        .ip = Collection("network ip", clock, timeout),
        .tcp = Collection("network tcp", clock, timeout),
        .udp = Collection("network udp", clock, timeout),
        .start = start,
    });
    return NetworkRefreshJob(std::move(state), clock, settings.refresh_interval);
}

asio::awaitable<ManagedResult<void>> NetworkRefreshJob::State::refresh() {
    auto ip_run = collect_section(switches.ip_section(), ip,
                                  [collectors = collectors] { return collectors->collect_ip(); });
    auto tcp_run = collect_section(switches.tcp, tcp,
                                   [collectors = collectors] { return collectors->collect_tcp(); });
    auto udp_run = collect_section(switches.udp, udp,
                                   [collectors = collectors] { return collectors->collect_udp(); });
    auto all = runtime::wait_all(std::move(ip_run), std::move(tcp_run), std::move(udp_run));
    auto [ip_sample, tcp_sample, udp_sample] = co_await std::move(all);
    co_return group->publish(std::move(ip_sample), std::move(tcp_sample), std::move(udp_sample),
                             uptime_ticks(Clock::now() - start));
}

runtime::TaskHandle<void> NetworkRefreshJob::spawn(const asio::any_io_executor& executor) && {
    return spawn_refresh_job(executor, *clock_, {.period = interval_},
                             [state = std::move(state_)] { return state->refresh(); });
}

} // namespace quarvel::agent::mib2

#include "agent/network/mib2/network_refresh_job.hpp"

#include "agent/framework/refresh/refresh_clock.hpp"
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

NetworkRefreshJob::NetworkRefreshJob(std::shared_ptr<NetworkGroup> group,
                                     std::shared_ptr<const NetworkCollectors> collectors,
                                     NetworkSettings settings, RefreshClock& clock,
                                     RefreshClock::TimePoint start)
    : RefreshJob("network", clock, {.period = settings.refresh_interval}), group_(std::move(group)),
      collectors_(std::move(collectors)), switches_(settings.switches),
      ip_(std::make_shared<Collection>("network ip", clock, settings.collection_timeout)),
      tcp_(std::make_shared<Collection>("network tcp", clock, settings.collection_timeout)),
      udp_(std::make_shared<Collection>("network udp", clock, settings.collection_timeout)),
      start_(start) {}

ManagedResult<NetworkRefreshJob> NetworkRefreshJob::create(
    ManagedObjectRegistry& registry, NetworkSettings settings, RefreshClock::TimePoint start,
    std::shared_ptr<const NetworkCollectors> collectors, RefreshClock& clock) {
    QUARVEL_TRY_ASSIGN(auto group, NetworkGroup::create(registry.mib(), settings.switches));
    QUARVEL_TRY(register_group(registry, group));
    return NetworkRefreshJob(std::move(group), std::move(collectors), settings, clock, start);
}

asio::awaitable<ManagedResult<NetworkSections>> NetworkRefreshJob::collect() const {
    auto ip_run = collect_section(switches_.ip_section(), *ip_,
                                  [collectors = collectors_] { return collectors->collect_ip(); });
    auto tcp_run = collect_section(
        switches_.tcp, *tcp_, [collectors = collectors_] { return collectors->collect_tcp(); });
    auto udp_run = collect_section(
        switches_.udp, *udp_, [collectors = collectors_] { return collectors->collect_udp(); });
    auto all = runtime::wait_all(std::move(ip_run), std::move(tcp_run), std::move(udp_run));
    auto [ip, tcp, udp] = co_await std::move(all);
    co_return NetworkSections{std::move(ip), std::move(tcp), std::move(udp)};
}

ManagedResult<void> NetworkRefreshJob::publish(NetworkSections sections,
                                               RefreshClock::TimePoint now) const {
    return group_->publish(std::move(sections.ip), std::move(sections.tcp), std::move(sections.udp),
                           uptime_ticks(now - start_));
}

} // namespace quarvel::agent::mib2

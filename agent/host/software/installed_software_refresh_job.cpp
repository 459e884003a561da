#include "agent/host/software/installed_software_refresh_job.hpp"

#include "agent/framework/refresh/refresh_clock.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::software {

InstalledSoftwareRefreshJob::InstalledSoftwareRefreshJob(
    std::shared_ptr<InstalledSoftwareGroup> group, InstalledSoftwareSettings settings,
    PackageSources sources, RefreshClock& clock, RefreshClock::TimePoint start)
    : RefreshJob("installed software", clock,
                 {.period = settings.interval, .refresh_at_start = true}),
      group_(std::move(group)), scan_timeout_(settings.scan_timeout),
      sources_(std::make_shared<const PackageSources>(std::move(sources))),
      // A scan still running at its time-out is abandoned and later scans skipped until it ends.
      collection_(std::make_shared<Collection>("installed software", clock, settings.scan_timeout)),
      start_(start) {}

ManagedResult<InstalledSoftwareRefreshJob>
InstalledSoftwareRefreshJob::create(ManagedObjectRegistry& registry, RefreshClock::TimePoint start,
                                    InstalledSoftwareSettings settings, PackageSources sources,
                                    RefreshClock& clock) {
    QUARVEL_TRY_ASSIGN(auto columns, load_installed_software_columns(registry.mib()));
    QUARVEL_TRY_ASSIGN(auto group, InstalledSoftwareGroup::create(std::move(columns)));
    QUARVEL_TRY(register_group(registry, group));
    return InstalledSoftwareRefreshJob(std::move(group), settings, std::move(sources), clock,
                                       start);
}

asio::awaitable<ManagedResult<std::vector<InstalledProduct>>>
InstalledSoftwareRefreshJob::collect() const {
    auto scan = [sources = sources_, time_limit = scan_timeout_] {
        return collect_installed_products(*sources, time_limit);
    };
    // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
    auto scanned = collection_->run(std::move(scan));
    co_return co_await std::move(scanned);
}

ManagedResult<void> InstalledSoftwareRefreshJob::publish(std::vector<InstalledProduct> products,
                                                         RefreshClock::TimePoint now) const {
    return group_->publish(std::move(products), uptime_ticks(now - start_));
}

} // namespace quarvel::agent::software

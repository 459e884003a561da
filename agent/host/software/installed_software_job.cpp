/*
 * Builds the installed-software job: `create` checks the columns in the registry's MIBs, makes the
 * group, registers it and gives the group its handle before the job is built around it. `refresh`
 * runs one package scan through the shared `Collection` and publishes the products to the group.
 * `spawn` hands a copy of the job to the periodic task. Every copy shares the group, the sources
 * and the collection through shared pointers, so the collection's skipping of scans while one
 * still runs holds across all copies.
 */
#include "agent/host/software/installed_software_job.hpp"

#include "agent/framework/refresh_job.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::software {

InstalledSoftwareRefreshJob::InstalledSoftwareRefreshJob(
    std::shared_ptr<InstalledSoftwareGroup> group, InstalledSoftwareSettings settings,
    PackageSources sources, RefreshClock& clock)
    : group_(std::move(group)), settings_(settings),
      sources_(std::make_shared<const PackageSources>(std::move(sources))), clock_(&clock),
      // A scan still running at its time-out is abandoned and later scans skipped until it ends.
      collection_(
          std::make_shared<Collection>("installed software", clock, settings.scan_timeout)) {}

ManagedResult<InstalledSoftwareRefreshJob> InstalledSoftwareRefreshJob::create(
    ManagedObjectRegistry& registry, InstalledSoftwareGroup::Clock::time_point start,
    InstalledSoftwareSettings settings, PackageSources sources, RefreshClock& clock) {
    QUARVEL_TRY_ASSIGN(auto columns, load_installed_software_columns(registry.mib()));
    auto group = std::make_shared<InstalledSoftwareGroup>(std::move(columns), start);
    // A failed registration returns before any job exists, so no job is left holding an
    // unregistered group.
    QUARVEL_TRY_ASSIGN(auto handle, registry.register_dyn(group));
    group->set_registration(std::move(handle));
    return InstalledSoftwareRefreshJob(std::move(group), settings, std::move(sources), clock);
}

asio::awaitable<ManagedResult<void>> InstalledSoftwareRefreshJob::refresh() const {
    // The lambda copies the shared pointer, so the scan holds its own reference to the sources
    // while it runs, even after the collection abandons it.
    auto scan = [sources = sources_, time_limit = settings_.scan_timeout] {
        return collect_installed_products(*sources, time_limit);
    };
    // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
    auto scanned = collection_->run(std::move(scan));
    auto products = co_await std::move(scanned);
    // A failed or abandoned scan returns its error here, before the group is touched.
    if (!products) {
        co_return std::unexpected(std::move(products.error()));
    }
    co_return group_->publish(std::move(*products));
}

runtime::TaskHandle<void>
InstalledSoftwareRefreshJob::spawn(const asio::any_io_executor& executor) const {
    return spawn_refresh_job(executor, *clock_,
                             {.period = settings_.interval, .refresh_at_start = true},
                             [job = *this] { return job.refresh(); });
}

} // namespace quarvel::agent::software

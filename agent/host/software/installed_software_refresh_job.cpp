/*
 * Wires the installed-software group into the generic periodic refresh. It checks the columns,
 * creates the group and registers its tables, then builds a `PeriodicGroup` from a schedule, a
 * collect step that scans the package sources under the scan time-out, and a publish step that
 * hands the products and the schedule's `now` to the group. The group and the job are returned
 * together.
 */
#include "agent/host/software/installed_software_refresh_job.hpp"

#include "support/expected.hpp"

namespace quarvel::agent::software {

ManagedResult<GroupRefresh<InstalledSoftwareGroup>>
create_installed_software_refresh(ManagedObjectRegistry& registry, RefreshClock::TimePoint start,
                                  InstalledSoftwareSettings settings, PackageSources sources,
                                  RefreshClock& clock) {
    QUARVEL_TRY_ASSIGN(auto columns, load_installed_software_columns(registry.mib()));
    QUARVEL_TRY_ASSIGN(auto group, InstalledSoftwareGroup::create(std::move(columns)));
    // A registration failure returns before the job is built.
    QUARVEL_TRY(register_group(registry, group->tables()));
    // The sources are moved into the lambda, so the job owns its own copy for its whole life.
    auto scan = [sources = std::move(sources), time_limit = settings.scan_timeout] {
        return collect_installed_products(sources, time_limit);
    };
    auto job = std::make_shared<const PeriodicGroup<std::vector<InstalledProduct>>>(
        GroupSchedule{.name = "installed software",
                      .clock = clock,
                      .start = start,
                      .period = settings.interval,
                      .start_up = StartUpRefresh::WhenTaskStarts},
        // A scan still running at its time-out is abandoned and later scans skipped until it ends.
        Collect<std::vector<InstalledProduct>>{.run = std::move(scan),
                                               .time_limit = settings.scan_timeout},
        [group](std::vector<InstalledProduct> products, std::uint32_t now) {
            return group->publish(std::move(products), now);
        });
    return GroupRefresh<InstalledSoftwareGroup>{std::move(group), std::move(job)};
}

} // namespace quarvel::agent::software

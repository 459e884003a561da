#pragma once

#include <chrono>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "agent/framework/collection.hpp"
#include "agent/framework/refresh_clock.hpp"
#include "agent/framework/registry.hpp"
#include "agent/host/software/installed_software_group.hpp"
#include "agent/host/software/package_sources.hpp"
#include "agent/runtime/task.hpp"

namespace quarvel::agent::software {

struct InstalledSoftwareSettings {
    std::chrono::milliseconds interval;
    // Bounds one whole scan, a command's run included.
    std::chrono::milliseconds scan_timeout;
};

// Scans the host's package database every interval and publishes it to its group.
class InstalledSoftwareRefreshJob {
public:
    // Checks the table and the scalars in the registry's MIBs and registers the group (with both
    // scalars 0 and no row yet); its time stamps count from `start`.
    static ManagedResult<InstalledSoftwareRefreshJob>
    create(ManagedObjectRegistry& registry, InstalledSoftwareGroup::Clock::time_point start,
           InstalledSoftwareSettings settings, PackageSources sources = {},
           RefreshClock& clock = RefreshClock::steady());

    // One scan on a blocking thread, bounded by the scan time-out, and its publish. A failed or
    // abandoned scan publishes nothing.
    asio::awaitable<ManagedResult<void>> refresh() const;
    // Starts the periodic task: refresh at once, then after every interval.
    runtime::TaskHandle<void> spawn(const asio::any_io_executor& executor) const;

    const std::shared_ptr<InstalledSoftwareGroup>& group() const { return group_; }

private:
    InstalledSoftwareRefreshJob(std::shared_ptr<InstalledSoftwareGroup> group,
                                InstalledSoftwareSettings settings, PackageSources sources,
                                RefreshClock& clock);

    std::shared_ptr<InstalledSoftwareGroup> group_;
    InstalledSoftwareSettings settings_;
    std::shared_ptr<const PackageSources> sources_;
    RefreshClock* clock_;
    std::shared_ptr<Collection> collection_;
};

} // namespace quarvel::agent::software

#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "agent/framework/refresh/collection.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/framework/refresh/refresh_job.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/host/software/installed_software_group.hpp"
#include "agent/host/software/package_sources.hpp"

namespace quarvel::agent::software {

struct InstalledSoftwareSettings {
    std::chrono::milliseconds interval;
    // Bounds one whole scan, a command's run included.
    std::chrono::milliseconds scan_timeout;
};

// Scans the host's package database when its task starts and every interval after, and publishes
// it to its group.
class InstalledSoftwareRefreshJob final : public RefreshJob<std::vector<InstalledProduct>> {
public:
    // Checks the table and the scalars in the registry's MIBs and registers the group (with both
    // scalars 0 and no row yet). `start` is the agent's start instant on `clock`, from which the
    // group counts its time stamps; `clock` outlives the job.
    static ManagedResult<InstalledSoftwareRefreshJob>
    create(ManagedObjectRegistry& registry, RefreshClock::TimePoint start,
           InstalledSoftwareSettings settings, PackageSources sources = {},
           RefreshClock& clock = RefreshClock::steady());

    const std::shared_ptr<InstalledSoftwareGroup>& group() const { return group_; }

    // RefreshJob: one scan on a blocking thread, abandoned at the scan time-out.
    asio::awaitable<ManagedResult<std::vector<InstalledProduct>>> collect() const override;

private:
    InstalledSoftwareRefreshJob(std::shared_ptr<InstalledSoftwareGroup> group,
                                InstalledSoftwareSettings settings, PackageSources sources,
                                RefreshClock& clock, RefreshClock::TimePoint start);

    // RefreshJob
    ManagedResult<void> publish(std::vector<InstalledProduct> products,
                                RefreshClock::TimePoint now) const override;

    std::shared_ptr<InstalledSoftwareGroup> group_;
    std::chrono::milliseconds scan_timeout_;
    std::shared_ptr<const PackageSources> sources_;
    std::shared_ptr<Collection> collection_;
    RefreshClock::TimePoint start_;
};

} // namespace quarvel::agent::software

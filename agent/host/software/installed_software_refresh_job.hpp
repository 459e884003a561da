#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "agent/framework/refresh/periodic_group.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/host/software/installed_software_group.hpp"
#include "agent/host/software/package_sources.hpp"

namespace quarvel::agent::software {

struct InstalledSoftwareSettings {
    std::chrono::milliseconds interval;
    // Bounds one whole scan, a command's run included.
    std::chrono::milliseconds scan_timeout;
};

// Checks the table and the scalars in the registry's MIBs, registers the group (with both scalars
// 0 and no row yet) and makes its job, which scans the host's package database when its task
// starts and every interval after, each scan on a blocking thread, abandoned at the scan
// time-out. `start` is the agent's start instant on `clock`, from which the group counts its time
// stamps; `clock` outlives the job.
ManagedResult<GroupRefresh<InstalledSoftwareGroup>>
create_installed_software_refresh(ManagedObjectRegistry& registry, RefreshClock::TimePoint start,
                                  InstalledSoftwareSettings settings, PackageSources sources = {},
                                  RefreshClock& clock = RefreshClock::steady());

} // namespace quarvel::agent::software

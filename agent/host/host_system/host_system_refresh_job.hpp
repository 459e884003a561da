#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "agent/framework/provider_install.hpp"
#include "agent/framework/refresh/periodic_group.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/host/host_system/host_system_group.hpp"
#include "agent/platform/process_table.hpp"

namespace quarvel::agent::host_system {

// Where a refresh reads the host: /proc under `root`, and the two commands it runs.
struct HostSystemSources {
    std::filesystem::path root = "/";
    std::string date_program = "/bin/date";
    std::string who_program = "/usr/bin/who";
};

// The hrSystem collection: the process count and the boot facts, and at the same time the date and
// the sessions from their commands. Blocks its thread; used by one run at a time.
class HostSystemCollector {
public:
    explicit HostSystemCollector(HostSystemSources sources);

    // Fails when the date cannot be had; `who` failing counts no users.
    ManagedResult<HostSystemSample> collect();

private:
    HostSystemSources sources_;
    // Refreshed by each collection.
    platform::ProcessTable processes_;
};

// Resolves the seven scalars in the registry's MIBs, registers the group and makes its job, which
// collects every interval, with one refresh at binding.
ManagedResult<GroupRefresh<HostSystemGroup>>
create_host_system_refresh(ManagedObjectRegistry& registry,
                           std::shared_ptr<const InitialLoadDevice> initial_load_device,
                           runtime::Duration interval, HostSystemSources sources = {},
                           RefreshClock& clock = RefreshClock::steady());

} // namespace quarvel::agent::host_system

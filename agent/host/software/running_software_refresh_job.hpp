#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/framework/refresh/periodic_group.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/host/software/running_software_group.hpp"
#include "agent/platform/process_table.hpp"

namespace quarvel::agent::software {

struct RunningSoftwareSettings {
    runtime::Duration interval;
    bool include_parameters = false;
};

// Where a refresh reads the host: /proc under `root`, and the command giving the clock-tick rate.
struct RunningSoftwareSources {
    std::filesystem::path root = "/";
    std::string getconf_program = "/usr/bin/getconf";
};

// The running-software collection and what it keeps from one run to the next: the process table,
// whose unchanging facts about a process are read once, and the clock-tick rate, which getconf
// gives the first time (100 when it fails). Blocks its thread; used by one run at a time.
class RunningProcesses {
public:
    RunningProcesses(RunningSoftwareSettings settings, RunningSoftwareSources sources);

    ManagedResult<std::vector<ProcessSample>> collect();

private:
    platform::ProcessTable processes_;
    bool include_parameters_;
    std::string getconf_program_;
    std::optional<std::uint64_t> clock_tick_rate_;
};

// Checks the tables and hrSWOSIndex in the registry's MIBs, registers the group (with no
// instances yet) and makes its job, which collects the process table every interval, with one
// refresh at binding.
ManagedResult<GroupRefresh<RefreshedTableProvider>>
create_running_software_refresh(ManagedObjectRegistry& registry, RunningSoftwareSettings settings,
                                RunningSoftwareSources sources = {},
                                RefreshClock& clock = RefreshClock::steady());

} // namespace quarvel::agent::software

#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "agent/framework/collection.hpp"
#include "agent/framework/refresh_clock.hpp"
#include "agent/framework/registry.hpp"
#include "agent/host/software/running_software_group.hpp"
#include "agent/platform/process_table.hpp"
#include "agent/runtime/task.hpp"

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

// Collects the process table every interval and publishes it to its group.
class RunningSoftwareRefreshJob {
public:
    // Checks the tables and hrSWOSIndex in the registry's MIBs and registers the group (with no
    // instances yet).
    static ManagedResult<RunningSoftwareRefreshJob>
    create(ManagedObjectRegistry& registry, RunningSoftwareSettings settings,
           RunningSoftwareSources sources = {}, RefreshClock& clock = RefreshClock::steady());

    // One collection and publish: the clock-tick rate from getconf (100 when it fails), then the
    // process table on a blocking thread. A failed collection publishes nothing.
    asio::awaitable<ManagedResult<void>> refresh() const;
    // Starts the periodic task: sleep an interval, refresh, again.
    runtime::TaskHandle<void> spawn(const asio::any_io_executor& executor) const;

    const std::shared_ptr<RunningSoftwareGroup>& group() const { return group_; }

private:
    RunningSoftwareRefreshJob(std::shared_ptr<RunningSoftwareGroup> group,
                              RunningSoftwareSettings settings, RunningSoftwareSources sources,
                              RefreshClock& clock);

    std::shared_ptr<RunningSoftwareGroup> group_;
    RunningSoftwareSettings settings_;
    std::shared_ptr<const RunningSoftwareSources> sources_;
    RefreshClock* clock_;
    // Used only by the job's collection, whose runs never overlap; kept from refresh to refresh
    // so that what never changes for a process is read once.
    std::shared_ptr<platform::ProcessTable> processes_;
    std::shared_ptr<Collection> collection_;
};

} // namespace quarvel::agent::software

#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/framework/refresh/collection.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/framework/refresh/refresh_job.hpp"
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

// Collects the process table every interval and publishes it to its group.
class RunningSoftwareRefreshJob final : public RefreshJob<std::vector<ProcessSample>> {
public:
    // Checks the tables and hrSWOSIndex in the registry's MIBs and registers the group (with no
    // instances yet).
    static ManagedResult<RunningSoftwareRefreshJob>
    create(ManagedObjectRegistry& registry, RunningSoftwareSettings settings,
           RunningSoftwareSources sources = {}, RefreshClock& clock = RefreshClock::steady());

    const std::shared_ptr<RunningSoftwareGroup>& group() const { return group_; }

    // PeriodicJob: one refresh at binding.
    asio::awaitable<ManagedResult<void>> initialize() const override { return refresh(); }
    // RefreshJob: the process table on a blocking thread; the clock-tick rate comes from getconf
    // the first time (100 when it fails), and stays.
    asio::awaitable<ManagedResult<std::vector<ProcessSample>>> collect() const override;

private:
    // What the collection keeps from one run to the next.
    struct Collector {
        // What never changes for a process is read once.
        platform::ProcessTable processes;
        std::optional<std::uint64_t> clock_tick_rate;
    };

    RunningSoftwareRefreshJob(std::shared_ptr<RunningSoftwareGroup> group,
                              RunningSoftwareSettings settings, RunningSoftwareSources sources,
                              RefreshClock& clock);

    // RefreshJob
    ManagedResult<void> publish(std::vector<ProcessSample> samples,
                                RefreshClock::TimePoint) const override {
        return group_->publish(std::move(samples));
    }

    std::shared_ptr<RunningSoftwareGroup> group_;
    bool include_parameters_;
    std::string getconf_program_;
    // Used only by the job's collection, whose runs never overlap.
    std::shared_ptr<Collector> collector_;
    std::shared_ptr<Collection> collection_;
};

} // namespace quarvel::agent::software

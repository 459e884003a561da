#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "agent/framework/refresh/collection.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/framework/refresh/refresh_job.hpp"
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

// Collects the hrSystem sample from the host every interval and publishes it to its group.
class HostSystemRefreshJob final : public RefreshJob<HostSystemSample> {
public:
    // Resolves the seven scalars in the registry's MIBs and registers the group.
    static ManagedResult<HostSystemRefreshJob> create(ManagedObjectRegistry& registry,
                                                      InitialLoadDevice initial_load_device,
                                                      runtime::Duration interval,
                                                      HostSystemSources sources = {},
                                                      RefreshClock& clock = RefreshClock::steady());

    const std::shared_ptr<HostSystemGroup>& group() const { return group_; }

    // PeriodicJob: one refresh at binding.
    asio::awaitable<ManagedResult<void>> initialize() const override { return refresh(); }
    // RefreshJob: the process count and the boot facts on a blocking thread, the date and the
    // sessions from their commands, all at once. Fails when the date cannot be had; `who` failing
    // counts no users.
    asio::awaitable<ManagedResult<HostSystemSample>> collect() const override;

private:
    // What the process table and the boot files give.
    struct HostCounts {
        std::uint32_t process_count = 0;
        std::string initial_load_parameters;
        std::int32_t max_processes = 0;
    };

    HostSystemRefreshJob(std::shared_ptr<HostSystemGroup> group, runtime::Duration interval,
                         HostSystemSources sources, RefreshClock& clock);

    // RefreshJob
    ManagedResult<void> publish(HostSystemSample sample, RefreshClock::TimePoint) const override {
        group_->publish(std::move(sample));
        return {};
    }

    std::shared_ptr<HostSystemGroup> group_;
    std::shared_ptr<const HostSystemSources> sources_;
    // Used only by the job's collection, whose runs never overlap.
    std::shared_ptr<platform::ProcessTable> processes_;
    std::shared_ptr<Collection> collection_;
};

} // namespace quarvel::agent::host_system

#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "agent/framework/collection.hpp"
#include "agent/framework/refresh_clock.hpp"
#include "agent/framework/registry.hpp"
#include "agent/host/host_system/host_system_group.hpp"
#include "agent/platform/process_table.hpp"
#include "agent/runtime/task.hpp"

namespace quarvel::agent::host_system {

// Where a refresh reads the host: /proc under `root`, and the two commands it runs.
struct HostSystemSources {
    std::filesystem::path root = "/";
    std::string date_program = "/bin/date";
    std::string who_program = "/usr/bin/who";
};

// Collects the hrSystem sample from the host every interval and publishes it to its group.
class HostSystemRefreshJob {
public:
    // Resolves the seven scalars in the registry's MIBs and registers the group.
    static ManagedResult<HostSystemRefreshJob> create(ManagedObjectRegistry& registry,
                                                      InitialLoadDevice initial_load_device,
                                                      runtime::Duration interval,
                                                      HostSystemSources sources = {},
                                                      RefreshClock& clock = RefreshClock::steady());

    // One sample from the host: the process count and the boot facts on a blocking thread, the
    // date and the sessions from their commands, all at once. Fails when the date cannot be had;
    // `who` failing counts no users.
    asio::awaitable<ManagedResult<HostSystemSample>> refresh() const;
    // Refreshes and publishes; the start-up refresh of binding.
    asio::awaitable<ManagedResult<void>> refresh_and_publish() const;
    // Starts the periodic task: sleep an interval, refresh, publish, again.
    runtime::TaskHandle<void> spawn(const asio::any_io_executor& executor) const;

    const std::shared_ptr<HostSystemGroup>& group() const { return group_; }

private:
    // What the process table and the boot files give.
    struct HostCounts {
        std::uint32_t process_count = 0;
        std::string initial_load_parameters;
        std::int32_t max_processes = 0;
    };

    HostSystemRefreshJob(std::shared_ptr<HostSystemGroup> group, runtime::Duration interval,
                         HostSystemSources sources, RefreshClock& clock);

    std::shared_ptr<HostSystemGroup> group_;
    runtime::Duration interval_;
    std::shared_ptr<const HostSystemSources> sources_;
    RefreshClock* clock_;
    // Used only by the job's collection, whose runs never overlap.
    std::shared_ptr<platform::ProcessTable> processes_;
    std::shared_ptr<Collection> collection_;
};

} // namespace quarvel::agent::host_system

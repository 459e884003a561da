#pragma once

#include <optional>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "agent/host/host_system/host_system_job.hpp"
#include "agent/host/software/installed_software_job.hpp"
#include "agent/host/software/running_software_job.hpp"
#include "agent/host/storage/storage_job.hpp"
#include "agent/network/interfaces/interfaces_refresh_job.hpp"
#include "agent/network/mib2/network_refresh_job.hpp"
#include "agent/runtime/task.hpp"

namespace quarvel::agent::app {

// The periodic jobs of one agent, each absent when its feature is off.
struct AgentRefreshJobs {
    std::optional<interfaces::InterfacesRefreshJob> interfaces;
    std::optional<mib2::NetworkRefreshJob> network;
    std::optional<storage::StorageRefreshJob> storage;
    std::optional<host_system::HostSystemRefreshJob> host_system;
    std::optional<software::RunningSoftwareRefreshJob> running_software;
    // Scans when its task starts, not at start-up.
    std::optional<software::InstalledSoftwareRefreshJob> installed_software;

    // The start-up refreshes, one after the other; a failure leaves that group's initial data.
    asio::awaitable<void> initialize() const;
    // Starts the periodic tasks; the caller aborts them at shutdown.
    std::vector<runtime::TaskHandle<void>> spawn(const asio::any_io_executor& executor) &&;
};

} // namespace quarvel::agent::app

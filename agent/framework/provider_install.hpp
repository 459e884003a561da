#pragma once

// How a provider folder adds itself to the agent: one install entry point per folder, which the
// assembly calls in its fixed order, so that a new provider never edits the assembly's own code.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "agent/config/agent_config.hpp"
#include "agent/config/config_file.hpp"
#include "agent/core/managed_object_error.hpp"
#include "agent/framework/read_preparer.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/framework/refresh/refresh_job.hpp"
#include "agent/framework/registry/provider.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/table/publisher.hpp"
#include "agent/runtime/task.hpp"
#include "snmp/agent_codec.hpp"

namespace quarvel::agent {

// The values one provider folder's groups publish and another's read, one cell per type. The first
// install that asks for a type creates its cell and every later one shares it, so two folders
// that depend on one value do not depend on which of them is installed first.
class SharedCells {
public:
    // The cell of type `Cell` (default-constructed by the first call).
    template <class Cell>
    std::shared_ptr<Cell> get() {
        auto& cell = cells_[std::type_index(typeid(Cell))];
        if (!cell) {
            cell = std::make_shared<Cell>();
        }
        return std::static_pointer_cast<Cell>(cell);
    }

private:
    std::map<std::type_index, std::shared_ptr<void>> cells_;
};

// The hrDeviceIndex of the disk holding the root file system, as the storage group published it
// last; nothing while it knows none. The storage group writes it, the hrSystem group reads it.
struct InitialLoadDevice {
    Publisher<std::optional<std::int32_t>> device{std::optional<std::int32_t>()};
};

// What the installs are given, and what they leave for binding and for the installs after them.
struct ProviderAssembly {
    const config::AgentConfig& config;
    ManagedObjectRegistry& registry;
    // Where managed blocks are rewritten; absent when the configuration was not read from a file.
    std::shared_ptr<config::AgentConfigFile> file;
    // The clock the periodic groups sleep on and stamp their changes with; it outlives the agent.
    RefreshClock& clock;
    // The agent's start instant on `clock`: change time stamps count from it.
    RefreshClock::TimePoint start;

    // The jobs of the periodic groups installed so far, in installation order: binding runs their
    // start-up refreshes and starts their tasks in this order.
    std::vector<std::shared_ptr<const PeriodicJob>> jobs;
    // Set by the user store's install: the users SNMPv3 requests authenticate against, and the
    // access their requests have when no VACM policy decides it.
    std::shared_ptr<const snmp::AgentUsmUserProvider> users;
    std::shared_ptr<const AccessPolicy> user_access;
    // What reads wait for before they run (command runs that are due), in installation order.
    std::vector<std::shared_ptr<const ReadPreparer>> read_preparers;
    // The tasks binding starts beside the periodic jobs, once the agent serves.
    std::vector<std::move_only_function<runtime::TaskHandle<void>(const asio::any_io_executor&)>>
        background;
    // The values groups of different folders share, whatever their installation order.
    SharedCells cells;
};

// A provider folder's entry point: creates the folder's providers that the configuration switches
// on, registers them and adds their jobs; does nothing when they are all off.
using ProviderInstall = ManagedResult<void> (*)(ProviderAssembly& assembly);

} // namespace quarvel::agent

#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "agent/config/agent_config.hpp"
#include "agent/core/error.hpp"
#include "agent/framework/provider_install.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/runtime/runtime.hpp"
#include "agent/server/async_agent.hpp"
#include "snmp/engine_runtime.hpp"

namespace quarvel::agent::app {

// The agent assembled from its configuration and ready to be bound: the MIBs compiled into the
// registry, the engine boots advanced in the file, the providers registered.
struct AgentParts {
    // Compiles the MIBs, advances the persisted engine boots and registers every provider.
    static Result<AgentParts> create(config::AgentConfig config);

    // Runs the start-up refreshes, builds the request handler over the parts, binds the agent's
    // socket, starts the periodic refresh tasks and the background tasks and logs the
    // start-up summary.
    Result<std::unique_ptr<server::AsyncAgent>> bind(runtime::Runtime& runtime) &&;

    config::AgentConfig config; // engine boots replaced by the advanced value
    ManagedObjectRegistry registry;
    std::shared_ptr<snmp::AuthoritativeEngineRuntime> engine;
    // What the installs left for binding (see ProviderAssembly).
    std::shared_ptr<const snmp::AgentUsmUserProvider> users;
    std::shared_ptr<const AccessPolicy> user_access;
    std::vector<std::shared_ptr<const ReadPreparer>> read_preparers;
    std::vector<std::move_only_function<runtime::TaskHandle<void>(const asio::any_io_executor&)>>
        background;
    // The periodic groups' jobs, in installation order; bind refreshes and starts them.
    std::vector<std::shared_ptr<const PeriodicJob>> jobs;
};

} // namespace quarvel::agent::app

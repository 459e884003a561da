#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "agent/config/agent_config.hpp"
#include "agent/core/error.hpp"
#include "agent/framework/registry.hpp"
#include "agent/network/interfaces/interfaces_refresh_job.hpp"
#include "agent/network/mib2/network_refresh_job.hpp"
#include "agent/security/usm/usm_user_store.hpp"
#include "agent/server/async_agent.hpp"
#include "snmp/engine_runtime.hpp"

namespace quarvel::agent::app {

// The periodic jobs of the enabled read-only groups, started when the agent is bound.
struct AgentRefreshJobs {
    std::optional<interfaces::InterfacesRefreshJob> interfaces;
    std::optional<mib2::NetworkRefreshJob> network;
};

// The agent assembled from its configuration and ready to be bound: the MIBs compiled into the
// registry, the engine boots advanced in the file, the providers registered.
struct AgentBuilder {
    // Compiles the MIBs, advances the persisted engine boots and registers every provider.
    static Result<AgentBuilder> create(config::AgentConfig config);

    // Builds the request handler over the parts, binds the agent's socket and logs the start-up
    // summary.
    Result<std::unique_ptr<server::AsyncAgent>> bind(const asio::any_io_executor& executor) &&;

    config::AgentConfig config; // engine boots replaced by the advanced value
    ManagedObjectRegistry registry;
    std::shared_ptr<const usm::UsmUserStore> usm_users;
    std::shared_ptr<snmp::AuthoritativeEngineRuntime> engine;
    AgentRefreshJobs refresh_jobs;
};

// The file a configured `mib` entry names: the entry itself when it is a regular file, else a
// candidate in the configured MIB directories.
Result<std::filesystem::path> find_mib_file(const std::filesystem::path& entry,
                                            const std::vector<std::filesystem::path>& directories);

} // namespace quarvel::agent::app

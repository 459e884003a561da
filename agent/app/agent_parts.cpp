/*
 * Assembles an agent from its configuration in two stages, with every provider going through one
 * table of installs. create compiles the MIBs, prepares the configuration file and engine boots,
 * and runs each install in order over a shared ProviderAssembly. From the assembly's outputs it
 * collects the user provider, access policy, read preparers, background starters and periodic
 * jobs. bind consumes the parts: it builds the request handler, binds the agent, runs the jobs'
 * first refresh and spawns the jobs and background tasks before logging the start-up summary.
 */
#include "agent/app/agent_parts.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "agent/app/diagnostics.hpp"
#include "agent/app/mib_files.hpp"
#include "agent/config/config_file.hpp"
#include "agent/core/log.hpp"
#include "agent/extend/extend_install.hpp"
#include "agent/framework/provider_install.hpp"
#include "agent/host/host_system/host_system_install.hpp"
#include "agent/host/software/software_install.hpp"
#include "agent/host/storage/storage_install.hpp"
#include "agent/network/interfaces/interfaces_install.hpp"
#include "agent/network/mib2/network_install.hpp"
#include "agent/request/agent_request_handler.hpp"
#include "agent/security/usm/usm_install.hpp"
#include "agent/security/vacm/vacm_install.hpp"
#include "agent/system/system_group.hpp"
#include "mib/registry.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::app {

namespace {

// Each provider folder's install, in registration order.
constexpr ProviderInstall provider_installs[] = {
    usm::install,  vacm::install,    extend::install,      system::install,   interfaces::install,
    mib2::install, storage::install, host_system::install, software::install,
};

} // namespace

// The first failing install ends creation with its error; installs that ran before it stay
// registered in the discarded registry.
Result<AgentParts> AgentParts::create(config::AgentConfig config) {
    QUARVEL_TRY_ASSIGN(auto mibs, compile_mibs(config));
    // One handle, so every rewrite of the file shares its lock.
    std::shared_ptr<config::AgentConfigFile> file;
    // Without a configuration path, the assembly carries a null file and the engine boots stay as
    // configured.
    if (config.config_path) {
        file = config::AgentConfigFile::create(*config.config_path);
        // Copies of the file, secrets included, that a killed rewrite left behind.
        for (const auto& removed : config::remove_stale_temporaries(file->path())) {
            log::warn(log::target_agent, "removed leftover temporary file {}",
                      snmp::to_utf8_lossy(removed.native()));
        }
        // The advanced value replaces config.engine_boots, so the engine runtime created next
        // starts from it.
        QUARVEL_TRY_ASSIGN(config.engine_boots, file->advance_engine_boots(config.engine_boots));
    }
    ManagedObjectRegistry registry(
        std::move(mibs), RegistryLimits{
                             .max_providers = config.max_providers,
                             .max_objects_per_provider = config.max_objects_per_provider,
                             .max_instances_per_provider = config.max_instances_per_provider,
                             .max_managed_instances = config.max_managed_instances,
                             .max_traversal_candidates = config.max_traversal_candidates,
                         });
    // The engine runtime is created after the boots are advanced and before any install runs.
    QUARVEL_TRY_ASSIGN(auto engine, snmp::AuthoritativeEngineRuntime::create(config.engine_id,
                                                                             config.engine_boots));
    auto& clock = RefreshClock::steady();
    // The assembly refers to config and registry, which must not move until the installs finish;
    // the empty members are outputs the installs fill.
    ProviderAssembly assembly{.config = config,
                              .registry = registry,
                              .file = std::move(file),
                              .clock = clock,
                              .start = clock.now(),
                              .jobs = {},
                              .users = {},
                              .user_access = {},
                              .read_preparers = {},
                              .background = {},
                              .cells = {}};
    // The installs run in table order, each appending its outputs to the assembly.
    for (const auto install : provider_installs) {
        QUARVEL_TRY(install(assembly));
    }
    // The assembly's outputs are moved out here, and config and registry are moved after the
    // assembly's last use.
    return AgentParts{
        .config = std::move(config),
        .registry = std::move(registry),
        .engine = std::move(engine),
        .users = std::move(assembly.users),
        .user_access = std::move(assembly.user_access),
        .read_preparers = std::move(assembly.read_preparers),
        .background = std::move(assembly.background),
        .jobs = std::move(assembly.jobs),
    };
}

// Rvalue-qualified, so binding consumes the parts; the first-refresh result is discarded, so a
// failed refresh does not stop serving.
Result<std::unique_ptr<server::AsyncAgent>> AgentParts::bind(runtime::Runtime& runtime) && {
    const auto executor = runtime.executor();
    // One shared configuration is given to both the handler and the agent.
    auto shared = std::make_shared<const config::AgentConfig>(std::move(config));
    QUARVEL_TRY_ASSIGN(auto handler, request::AgentRequestHandler::create(
                                         shared, engine, std::move(users), std::move(user_access),
                                         std::move(registry), std::move(read_preparers)));
    // Bound, with its serving threads made, before the first reads of the host: a host that runs
    // out of threads while reading (dead mounts hold one each) cannot stop it from serving.
    QUARVEL_TRY_ASSIGN(
        auto agent, server::AsyncAgent::bind(
                        shared, std::move(engine),
                        std::make_shared<const request::AgentRequestHandler>(std::move(handler))));
    (void)runtime.block_on(initialize_jobs(jobs));
    // The periodic jobs are spawned first, in installation order, then each background starter
    // with the same executor.
    std::vector<runtime::TaskHandle<void>> tasks;
    for (auto& job : jobs) {
        tasks.push_back(spawn_refresh_job(executor, std::move(job)));
    }
    for (auto& start : background) {
        tasks.push_back(start(executor));
    }
    // The count of all spawned tasks, jobs and background together, for the start-up log.
    const auto background_tasks = tasks.size();
    agent->keep_refresh_tasks(std::move(tasks));
    diagnostics::log_startup_diagnostics(
        agent->local_addr(),
        diagnostics::AgentLimits{.max_packet_size = shared->max_packet_size,
                                 .max_concurrent_requests = shared->max_concurrent_requests,
                                 .background_tasks = background_tasks});
    return agent;
}

} // namespace quarvel::agent::app

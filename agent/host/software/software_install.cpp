/*
 * Adds the software groups to a provider assembly. For each group whose config switch is on, it
 * creates the group's refresh against the assembly's registry and clock, then keeps the refresh's
 * job in the assembly's job list, running-software first.
 */
#include "agent/host/software/software_install.hpp"

#include "agent/host/software/installed_software_refresh_job.hpp"
#include "agent/host/software/running_software_refresh_job.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::software {

ManagedResult<void> install(ProviderAssembly& assembly) {
    const auto& config = assembly.config;
    if (config.running_software_enabled) {
        // The empty braces take the default RunningSoftwareSources, so processes are read from
        // /proc under "/" and the tick rate comes from /usr/bin/getconf.
        QUARVEL_TRY_ASSIGN(auto refresh,
                           create_running_software_refresh(
                               assembly.registry,
                               {.interval = config.running_software_refresh_interval,
                                .include_parameters = config.running_software_include_parameters},
                               {}, assembly.clock));
        assembly.jobs.push_back(std::move(refresh.job));
    }
    if (config.installed_software_enabled) {
        QUARVEL_TRY_ASSIGN(auto refresh,
                           create_installed_software_refresh(
                               assembly.registry, assembly.start,
                               {.interval = config.installed_software_refresh_interval,
                                .scan_timeout = config.installed_software_scan_timeout},
                               {}, assembly.clock));
        assembly.jobs.push_back(std::move(refresh.job));
    }
    return {};
}

} // namespace quarvel::agent::software

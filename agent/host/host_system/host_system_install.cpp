/*
 * Installs the host-system group when the configuration enables it, building its refresh job with
 * the default host sources and queuing that job on the assembly.
 */
#include "agent/host/host_system/host_system_install.hpp"

#include "agent/host/host_system/host_system_refresh_job.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::host_system {

ManagedResult<void> install(ProviderAssembly& assembly) {
    if (!assembly.config.host_system_enabled) {
        // Disabled: success with nothing registered.
        return {};
    }
    QUARVEL_TRY_ASSIGN(auto refresh,
                       create_host_system_refresh(
                           assembly.registry, assembly.cells.get<InitialLoadDevice>(),
                           assembly.config.host_system_refresh_interval, {}, assembly.clock));
    assembly.jobs.push_back(std::move(refresh.job));
    return {};
}

} // namespace quarvel::agent::host_system

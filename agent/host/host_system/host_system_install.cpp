#include "agent/host/host_system/host_system_install.hpp"

#include "agent/host/host_system/host_system_refresh_job.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::host_system {

ManagedResult<void> install(ProviderAssembly& assembly) {
    if (!assembly.config.host_system_enabled) {
        return {};
    }
    QUARVEL_TRY_ASSIGN(auto job,
                       HostSystemRefreshJob::create(assembly.registry, assembly.initial_load_device,
                                                    assembly.config.host_system_refresh_interval,
                                                    {}, assembly.clock));
    assembly.jobs.push_back(std::make_shared<const HostSystemRefreshJob>(std::move(job)));
    return {};
}

} // namespace quarvel::agent::host_system

#include "agent/network/interfaces/interfaces_install.hpp"

#include "agent/network/interfaces/interfaces_refresh_job.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::interfaces {

ManagedResult<void> install(ProviderAssembly& assembly) {
    if (!assembly.config.interfaces_enabled) {
        return {};
    }
    QUARVEL_TRY_ASSIGN(auto job, InterfacesRefreshJob::create(
                                     assembly.registry, assembly.start,
                                     std::make_unique<HostInterfaceCollector>("/sys", "/proc"),
                                     assembly.clock, assembly.config.interfaces_refresh_interval));
    assembly.jobs.push_back(std::make_shared<const InterfacesRefreshJob>(std::move(job)));
    return {};
}

} // namespace quarvel::agent::interfaces

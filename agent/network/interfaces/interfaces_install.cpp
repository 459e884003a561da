/*
 * When enabled in the config, creates the interfaces refresh from a host collector rooted at /sys
 * and /proc, using the assembly's registry, start instant and clock, and adds its job to the
 * assembly.
 */
#include "agent/network/interfaces/interfaces_install.hpp"

#include "agent/network/interfaces/interfaces_refresh_job.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::interfaces {

ManagedResult<void> install(ProviderAssembly& assembly) {
    // When disabled, it succeeds without registering anything or adding a job.
    if (!assembly.config.interfaces_enabled) {
        return {};
    }
    QUARVEL_TRY_ASSIGN(
        auto refresh,
        create_interfaces_refresh(assembly.registry, assembly.start,
                                  std::make_shared<HostInterfaceCollector>("/sys", "/proc"),
                                  assembly.clock, assembly.config.interfaces_refresh_interval));
    assembly.jobs.push_back(std::move(refresh.job));
    return {};
}

} // namespace quarvel::agent::interfaces

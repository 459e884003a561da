/*
 * Reads the four network switches from the agent configuration and, when at least one is on,
 * creates the network refresh job over collectors reading /proc and /sys, then hands that job to
 * the assembly. The group and its table registration are set up inside create_network_refresh, so
 * install keeps only the job.
 */
#include "agent/network/mib2/network_install.hpp"

#include "agent/network/mib2/network_refresh_job.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::mib2 {

ManagedResult<void> install(ProviderAssembly& assembly) {
    const auto& config = assembly.config;
    const NetworkSwitches switches{.address_translation =
                                       config.network_address_translation_enabled,
                                   .ip = config.network_ip_enabled,
                                   .tcp = config.network_tcp_enabled,
                                   .udp = config.network_udp_enabled};
    // With every switch off nothing is created or registered, and success is still returned, so
    // the remaining providers go on installing.
    if (!switches.any()) {
        return {};
    }
    QUARVEL_TRY_ASSIGN(auto refresh, create_network_refresh(
                                         assembly.registry,
                                         {.refresh_interval = config.network_refresh_interval,
                                          .collection_timeout = config.network_collection_timeout,
                                          .switches = switches},
                                         assembly.start,
                                         std::make_shared<const NetworkCollectors>("/proc", "/sys"),
                                         assembly.clock));
    assembly.jobs.push_back(std::move(refresh.job));
    return {};
}

} // namespace quarvel::agent::mib2

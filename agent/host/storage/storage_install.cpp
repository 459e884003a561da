/*
 * Puts the storage group into a provider assembly when at least one switch is on. It chooses the
 * refresh interval and builds the refresh from the assembly's registry, initial-load cell and
 * clock, reading the host under "/". It then queues the refresh's job.
 */
#include "agent/host/storage/storage_install.hpp"

#include <algorithm>

#include "agent/host/storage/storage_refresh_job.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::storage {

ManagedResult<void> install(ProviderAssembly& assembly) {
    const auto& config = assembly.config;
    const StorageSwitches switches{.storage = config.storage_enabled,
                                   .processor = config.processor_enabled};
    if (!switches.storage && !switches.processor) {
        return {};
    }
    // For example, with storage at 60 s and processor at 10 s, both on gives 10 s, and storage
    // alone gives 60 s.
    auto interval =
        switches.storage ? config.storage_refresh_interval : config.processor_refresh_interval;
    if (switches.storage && switches.processor) {
        interval = std::min(config.storage_refresh_interval, config.processor_refresh_interval);
    }
    QUARVEL_TRY_ASSIGN(auto refresh, create_storage_refresh(assembly.registry, switches, interval,
                                                            assembly.cells.get<InitialLoadDevice>(),
                                                            "/", assembly.clock));
    assembly.jobs.push_back(std::move(refresh.job));
    return {};
}

} // namespace quarvel::agent::storage

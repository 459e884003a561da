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
    auto interval =
        switches.storage ? config.storage_refresh_interval : config.processor_refresh_interval;
    if (switches.storage && switches.processor) {
        interval = std::min(config.storage_refresh_interval, config.processor_refresh_interval);
    }
    QUARVEL_TRY_ASSIGN(auto job, StorageRefreshJob::create(assembly.registry, switches, interval,
                                                           "/", assembly.clock));
    assembly.initial_load_device = [group = job.group()] {
        return group->initial_load_device();
    };
    assembly.jobs.push_back(std::make_shared<const StorageRefreshJob>(std::move(job)));
    return {};
}

} // namespace quarvel::agent::storage

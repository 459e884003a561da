#include "agent/host/storage/storage_refresh_job.hpp"

#include "agent/platform/block_devices.hpp"
#include "agent/runtime/job_threads.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::storage {

StorageRefreshJob::StorageRefreshJob(std::shared_ptr<StorageGroup> group, StorageSwitches switches,
                                     runtime::Duration interval, std::filesystem::path root,
                                     RefreshClock& clock)
    : RefreshJob("storage", clock, {.period = interval}), group_(std::move(group)),
      switches_(switches), root_(std::move(root)),
      collector_(std::make_shared<HostStorageCollector>(root_)),
      collection_(std::make_shared<Collection>("storage", clock)) {}

ManagedResult<StorageRefreshJob> StorageRefreshJob::create(ManagedObjectRegistry& registry,
                                                           StorageSwitches switches,
                                                           runtime::Duration interval,
                                                           std::filesystem::path root,
                                                           RefreshClock& clock) {
    QUARVEL_TRY_ASSIGN(const auto schemas, load_storage_schemas(registry.mib()));
    auto columns = storage_columns(schemas);
    auto descriptor = host_resources_descriptor(switches.storage, switches.processor);
    QUARVEL_TRY_ASSIGN(columns.layout, resolve_layout(registry.mib(), descriptor));
    auto group = std::make_shared<StorageGroup>(std::move(descriptor), std::move(columns));
    QUARVEL_TRY(register_group(registry, group));
    return StorageRefreshJob(std::move(group), switches, interval, std::move(root), clock);
}

asio::awaitable<ManagedResult<HostStorageSample>>
StorageRefreshJob::collect_with_platform_fallback(bool fallback) const {
    // One blocking run lists the block devices and then collects, so a refresh hands off to the
    // blocking pool once.
    auto collect = [collector = collector_, root = root_, switches = switches_,
                    fallback]() -> ManagedResult<HostStorageSample> {
        std::vector<platform::BlockDisk> disks;
        if (switches.storage) {
            auto list = [&root] {
                return platform::collect_linux_disks(root);
            };
            auto listed = runtime::invoke_catching(list);
            if (listed) {
                disks = std::move(*listed);
            } else if (!fallback) {
                return std::unexpected(ManagedObjectError::operation_failed());
            }
        }
        return collector->collect_with_platform_disks(std::move(disks), switches.storage,
                                                      switches.processor);
    };
    auto collected = collection_->run(std::move(collect));
    co_return co_await std::move(collected);
}

asio::awaitable<ManagedResult<void>> StorageRefreshJob::initialize() const {
    return publish_collected(collect_with_platform_fallback(true));
}

} // namespace quarvel::agent::storage

#include "agent/host/storage/storage_refresh_job.hpp"

#include "agent/host/storage/block_devices.hpp"
#include "agent/runtime/blocking_pool.hpp"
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
    std::vector<PlatformDisk> disks;
    if (switches_.storage) {
        // Named, not temporaries of the co_await: g++ 12 destroys such temporaries twice.
        auto list = [root = root_] {
            return collect_linux_disks(root);
        };
        auto listed = co_await runtime::run_blocking(std::move(list));
        if (listed) {
            disks = std::move(*listed);
        } else if (!fallback) {
            co_return std::unexpected(ManagedObjectError::operation_failed());
        }
    }
    auto collect = [collector = collector_, disks = std::move(disks),
                    switches = switches_]() mutable {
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

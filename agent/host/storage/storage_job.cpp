/*
 * Joins a registered StorageGroup to a timed collection. create loads the schemas and registers
 * the group, and initialize and refresh share one coroutine: it lists disks on the blocking pool,
 * collects the sample through the shared collector inside a Collection, then publishes it. The
 * group, collector and collection are held through shared pointers, so every copy of the job,
 * including the copy spawn keeps, works on the same state.
 */
#include "agent/host/storage/storage_job.hpp"

#include "agent/framework/refresh_job.hpp"
#include "agent/host/storage/block_devices.hpp"
#include "agent/runtime/blocking_pool.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::storage {

StorageRefreshJob::StorageRefreshJob(std::shared_ptr<StorageGroup> group, StorageSwitches switches,
                                     runtime::Duration interval, std::filesystem::path root,
                                     RefreshClock& clock)
    : group_(std::move(group)), switches_(switches), interval_(interval), root_(std::move(root)),
      clock_(&clock), collector_(std::make_shared<HostStorageCollector>(root_)),
      // A collection still running after a whole interval is hung: skip it, never pile up.
      collection_(std::make_shared<Collection>("storage", clock, interval)) {}

ManagedResult<StorageRefreshJob> StorageRefreshJob::create(ManagedObjectRegistry& registry,
                                                           StorageSwitches switches,
                                                           runtime::Duration interval,
                                                           std::filesystem::path root,
                                                           RefreshClock& clock) {
    // A schema or column failure returns before anything is registered; the registration handle is
    // then held by the group.
    QUARVEL_TRY_ASSIGN(const auto schemas, load_storage_schemas(registry.mib()));
    QUARVEL_TRY_ASSIGN(auto columns, storage_columns(schemas));
    auto group = std::make_shared<StorageGroup>(
        host_resources_descriptor(switches.storage, switches.processor), std::move(columns));
    QUARVEL_TRY_ASSIGN(auto handle, registry.register_dyn(group));
    group->set_registration(std::move(handle));
    return StorageRefreshJob(std::move(group), switches, interval, std::move(root), clock);
}

asio::awaitable<ManagedResult<void>>
StorageRefreshJob::refresh_with_platform_fallback(bool fallback) const {
    // With storage off no listing happens and the collector gets an empty disk list.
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
    // The callable owns copies of everything it uses, because it runs away from this coroutine
    // frame.
    auto collect = [collector = collector_, disks = std::move(disks),
                    switches = switches_]() mutable {
        return collector->collect_with_platform_disks(std::move(disks), switches.storage,
                                                      switches.processor);
    };
    auto collected = collection_->run(std::move(collect));
    auto sample = co_await std::move(collected);
    // A collection error is passed up unchanged and nothing is published.
    if (!sample) {
        co_return std::unexpected(std::move(sample.error()));
    }
    co_return group_->publish(*sample);
}

asio::awaitable<ManagedResult<void>> StorageRefreshJob::initialize() const {
    return refresh_with_platform_fallback(true);
}

asio::awaitable<ManagedResult<void>> StorageRefreshJob::refresh() const {
    return refresh_with_platform_fallback(false);
}

runtime::TaskHandle<void> StorageRefreshJob::spawn(const asio::any_io_executor& executor) const {
    // The task keeps its own copy of the job, so it does not depend on the caller's object staying
    // alive.
    return spawn_refresh_job(executor, *clock_, {.period = interval_},
                             [job = *this] { return job.refresh(); });
}

} // namespace quarvel::agent::storage

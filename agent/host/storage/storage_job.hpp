#pragma once

#include <filesystem>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "agent/framework/collection.hpp"
#include "agent/framework/refresh_clock.hpp"
#include "agent/framework/registry.hpp"
#include "agent/host/storage/host_storage_collector.hpp"
#include "agent/host/storage/storage_group.hpp"
#include "agent/runtime/task.hpp"

namespace quarvel::agent::storage {

// Which tables the storage group serves.
struct StorageSwitches {
    bool storage = true;
    bool processor = true;
};

// Collects the storage and device sample from the host every interval and publishes it.
class StorageRefreshJob {
public:
    // Builds and checks the six schemas and registers the group (with no instances yet). The
    // host is read under `root`.
    static ManagedResult<StorageRefreshJob>
    create(ManagedObjectRegistry& registry, StorageSwitches switches, runtime::Duration interval,
           std::filesystem::path root = "/", RefreshClock& clock = RefreshClock::steady());

    // The start-up refresh: a block-device listing that fails derives the disks from the mounts.
    asio::awaitable<ManagedResult<void>> initialize() const;
    // A periodic refresh: a block-device listing that fails publishes nothing.
    asio::awaitable<ManagedResult<void>> refresh() const;
    // Starts the periodic task: sleep an interval, refresh, again.
    runtime::TaskHandle<void> spawn(const asio::any_io_executor& executor) const;

    const std::shared_ptr<StorageGroup>& group() const { return group_; }

private:
    StorageRefreshJob(std::shared_ptr<StorageGroup> group, StorageSwitches switches,
                      runtime::Duration interval, std::filesystem::path root, RefreshClock& clock);

    asio::awaitable<ManagedResult<void>> refresh_with_platform_fallback(bool fallback) const;

    std::shared_ptr<StorageGroup> group_;
    StorageSwitches switches_;
    runtime::Duration interval_;
    std::filesystem::path root_;
    RefreshClock* clock_;
    // Used only by the job's collection, whose runs never overlap.
    std::shared_ptr<HostStorageCollector> collector_;
    std::shared_ptr<Collection> collection_;
};

} // namespace quarvel::agent::storage

#pragma once

#include <filesystem>
#include <memory>

#include "agent/framework/refresh/collection.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/framework/refresh/refresh_job.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/host/storage/host_storage_collector.hpp"
#include "agent/host/storage/storage_group.hpp"

namespace quarvel::agent::storage {

// Which tables the storage group serves.
struct StorageSwitches {
    bool storage = true;
    bool processor = true;
};

// Collects the storage and device sample from the host every interval and publishes it.
class StorageRefreshJob final : public RefreshJob<HostStorageSample> {
public:
    // Builds and checks the six schemas and registers the group (with no instances yet). The
    // host is read under `root`.
    static ManagedResult<StorageRefreshJob>
    create(ManagedObjectRegistry& registry, StorageSwitches switches, runtime::Duration interval,
           std::filesystem::path root = "/", RefreshClock& clock = RefreshClock::steady());

    const std::shared_ptr<StorageGroup>& group() const { return group_; }

    // PeriodicJob: a block-device listing that fails derives the disks from the mounts.
    asio::awaitable<ManagedResult<void>> initialize() const override;
    // RefreshJob: a block-device listing that fails fails the collection.
    asio::awaitable<ManagedResult<HostStorageSample>> collect() const override {
        return collect_with_platform_fallback(false);
    }

private:
    StorageRefreshJob(std::shared_ptr<StorageGroup> group, StorageSwitches switches,
                      runtime::Duration interval, std::filesystem::path root, RefreshClock& clock);

    asio::awaitable<ManagedResult<HostStorageSample>>
    collect_with_platform_fallback(bool fallback) const;

    // RefreshJob
    ManagedResult<void> publish(HostStorageSample sample, RefreshClock::TimePoint) const override {
        return group_->publish(std::move(sample));
    }

    std::shared_ptr<StorageGroup> group_;
    StorageSwitches switches_;
    std::filesystem::path root_;
    // Used only by the job's collection, whose runs never overlap.
    std::shared_ptr<HostStorageCollector> collector_;
    std::shared_ptr<Collection> collection_;
};

} // namespace quarvel::agent::storage

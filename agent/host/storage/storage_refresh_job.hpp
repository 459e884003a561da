#pragma once

// The storage group's refresh job: every interval one sample collected from the host on the
// blocking pool, then published by the group.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "agent/framework/provider_install.hpp"
#include "agent/framework/refresh/periodic_group.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/host/storage/host_storage_collector.hpp"
#include "agent/host/storage/storage_group.hpp"

namespace quarvel::agent::storage {

// What a collection does when the block devices cannot be listed.
enum class BlockDeviceListing : std::uint8_t {
    // The collection fails.
    Required,
    // The disks and partitions are derived from the mounts.
    FallBackToMounts,
};

// One storage sample of the host under `root`: its block devices listed, then the rest collected
// by `collector`. Blocks its thread.
ManagedResult<HostStorageSample> collect_storage(HostStorageCollector& collector,
                                                 const std::filesystem::path& root,
                                                 StorageSwitches switches,
                                                 BlockDeviceListing listing);

// Builds and checks the six schemas, registers the group (with no instances yet) and makes its
// job, which reads the host under `root` every interval; the start-up refresh falls back to the
// mounts when the block devices cannot be listed, later refreshes fail then. The group publishes
// the initial-load device into `initial_load_device`.
ManagedResult<GroupRefresh<StorageGroup>> create_storage_refresh(
    ManagedObjectRegistry& registry, StorageSwitches switches, runtime::Duration interval,
    std::shared_ptr<InitialLoadDevice> initial_load_device, std::filesystem::path root = "/",
    RefreshClock& clock = RefreshClock::steady());

} // namespace quarvel::agent::storage

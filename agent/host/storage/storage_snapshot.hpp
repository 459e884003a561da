#pragma once

#include <cstdint>
#include <optional>

#include "agent/framework/snapshot_table.hpp"
#include "agent/host/storage/storage_sample.hpp"
#include "agent/host/storage/storage_schemas.hpp"

namespace quarvel::agent::storage {

// What the storage group serves: every cell of the six tables, and the hrDeviceIndex of the disk
// holding the root file system.
struct StorageSnapshot {
    SnapshotTable instances;
    std::optional<std::int32_t> initial_load_device;
};

// The snapshot of one sample. Fails, keeping nothing, when an index is out of range or repeated,
// or names a row that does not exist.
ManagedResult<StorageSnapshot> build_snapshot(const StorageColumns& columns,
                                              const HostStorageSample& sample);

} // namespace quarvel::agent::storage

#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "agent/framework/table/snapshot_table.hpp"
#include "agent/host/storage/storage_sample.hpp"
#include "agent/host/storage/storage_schemas.hpp"

namespace quarvel::agent::storage {

// The six tables in four parts, each written from its own records of a sample, so that a part
// whose records did not change is kept from one snapshot to the next. hrStorageTable is two:
// its memory rows change with nearly every sample, its other rows seldom.
struct StorageParts {
    std::shared_ptr<const SnapshotTable> memory;  // hrStorageTable's memory rows
    std::shared_ptr<const SnapshotTable> storage; // hrStorageTable's other rows
    std::shared_ptr<const SnapshotTable>
        devices; // hrDeviceTable, hrDiskStorageTable, hrProcessorTable
    std::shared_ptr<const SnapshotTable> files; // hrPartitionTable, hrFSTable
};

// What the storage group serves: every cell of the six tables, and the hrDeviceIndex of the disk
// holding the root file system.
struct StorageSnapshot {
    SnapshotTable instances;
    std::optional<std::int32_t> initial_load_device;
    StorageParts parts;
};

// A sample with the parts of the snapshot built from it.
struct BuiltParts {
    HostStorageSample sample;
    StorageParts parts;
};

// The snapshot of one sample, reusing each part of `previous` whose records are the same in
// `sample`. Fails, keeping nothing, when an index is out of range or repeated, or names a row that
// does not exist.
ManagedResult<StorageSnapshot> build_snapshot(const StorageColumns& columns,
                                              const HostStorageSample& sample,
                                              const BuiltParts* previous = nullptr);

} // namespace quarvel::agent::storage

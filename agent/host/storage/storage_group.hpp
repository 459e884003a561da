#pragma once

#include <cstdint>
#include <optional>

#include "agent/framework/refresh/refreshed_table_provider.hpp"
#include "agent/framework/table/publisher.hpp"
#include "agent/host/storage/storage_sample.hpp"
#include "agent/host/storage/storage_schemas.hpp"
#include "agent/host/storage/storage_snapshot.hpp"

namespace quarvel::agent::storage {

// The subtrees the storage group claims for its two switches, at least one on.
ProviderDescriptor host_resources_descriptor(bool storage, bool processor);

// hrStorageTable, hrDeviceTable, hrProcessorTable, hrDiskStorageTable, hrPartitionTable and
// hrFSTable, served from the snapshot of the last sample published. Read-only.
class StorageGroup final : public RefreshedTableProvider {
public:
    StorageGroup(ProviderDescriptor descriptor, StorageColumns columns);

    // Serves `sample` from now on; a sample whose rows do not fit together, or whose instances
    // the registry refuses, changes nothing. A sample equal to the one served keeps its table, and
    // one whose records of a part are the same keeps that part's rows.
    ManagedResult<void> publish(HostStorageSample sample);
    // The hrDeviceIndex of the disk holding the root file system, as published last.
    std::optional<std::int32_t> initial_load_device() const {
        return *initial_load_device_.current();
    }

private:
    StorageColumns columns_;
    // The sample the served table was built from, with its parts; only the job's publications
    // touch it, and they never overlap.
    std::optional<BuiltParts> served_;
    Publisher<std::optional<std::int32_t>> initial_load_device_{std::optional<std::int32_t>()};
};

} // namespace quarvel::agent::storage

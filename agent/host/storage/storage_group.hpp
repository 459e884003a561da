#pragma once

#include <memory>
#include <optional>

#include "agent/framework/provider_install.hpp"
#include "agent/framework/refresh/refreshed_table_provider.hpp"
#include "agent/host/storage/host_storage_collector.hpp"
#include "agent/host/storage/storage_sample.hpp"
#include "agent/host/storage/storage_schemas.hpp"
#include "agent/host/storage/storage_snapshot.hpp"

namespace quarvel::agent::storage {

// The subtrees the storage group claims for its two switches, at least one on.
ProviderDescriptor host_resources_descriptor(StorageSwitches switches);

// The publish step of the storage group: hrStorageTable, hrDeviceTable, hrProcessorTable,
// hrDiskStorageTable, hrPartitionTable and hrFSTable written from a sample and published through
// `tables`, and the initial-load device that hrSystem serves. Read-only.
class StorageGroup {
public:
    StorageGroup(StorageColumns columns, std::shared_ptr<RefreshedTableProvider> tables,
                 std::shared_ptr<InitialLoadDevice> initial_load_device);

    // Serves `sample` from now on; a sample whose rows do not fit together, or whose instances
    // the registry refuses, changes nothing. A sample equal to the one served keeps its table, and
    // one whose records of a part are the same keeps that part's rows.
    ManagedResult<void> publish(HostStorageSample sample);

    const std::shared_ptr<RefreshedTableProvider>& tables() const { return tables_; }

private:
    StorageColumns columns_;
    std::shared_ptr<RefreshedTableProvider> tables_;
    std::shared_ptr<InitialLoadDevice> initial_load_device_;
    // The sample the served table was built from, with its parts; only the job's publications
    // touch it, and they never overlap.
    std::optional<BuiltParts> served_;
};

} // namespace quarvel::agent::storage

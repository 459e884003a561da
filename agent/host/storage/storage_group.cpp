/*
 * Builds the provider descriptor that names the HOST-RESOURCES tables the group claims, and runs
 * StorageGroup::publish. publish turns a sample into a snapshot, hands its instances to the table
 * provider and replaces the initial-load device. It then keeps the sample with its built parts, so
 * the next publish can skip an equal sample or reuse parts that did not change.
 */
#include "agent/host/storage/storage_group.hpp"

#include <array>
#include <string>

#include "agent/host/storage/storage_snapshot.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::storage {

ProviderDescriptor host_resources_descriptor(StorageSwitches switches) {
    const std::array<std::string, 5> storage_tables{
        "HOST-RESOURCES-MIB::hrStorageTable", "HOST-RESOURCES-MIB::hrDeviceTable",
        "HOST-RESOURCES-MIB::hrDiskStorageTable", "HOST-RESOURCES-MIB::hrPartitionTable",
        "HOST-RESOURCES-MIB::hrFSTable"};
    const std::array<std::string, 2> processor_tables{"HOST-RESOURCES-MIB::hrDeviceTable",
                                                      "HOST-RESOURCES-MIB::hrProcessorTable"};
    // With neither switch on, the descriptor carries only its name and no subtrees.
    auto descriptor = ProviderDescriptor{"host-resources-device", {}, {}};
    if (switches.storage) {
        descriptor = ProviderDescriptor::with_subtrees(std::move(descriptor), storage_tables);
    }
    if (switches.processor) {
        // hrDeviceTable is claimed once: with the storage tables when they are claimed.
        descriptor = ProviderDescriptor::with_subtrees(
            std::move(descriptor), std::span(processor_tables).subspan(switches.storage ? 1 : 0));
    }
    return descriptor;
}

StorageGroup::StorageGroup(StorageColumns columns, std::shared_ptr<RefreshedTableProvider> tables,
                           std::shared_ptr<InitialLoadDevice> initial_load_device)
    : columns_(std::move(columns)), tables_(std::move(tables)),
      initial_load_device_(std::move(initial_load_device)) {}

ManagedResult<void> StorageGroup::publish(HostStorageSample sample) {
    // Nothing changed: the served table is the one this sample builds.
    if (served_ && sample == served_->sample) {
        return {};
    }
    // The served parts let build_snapshot reuse each part whose records did not change; on the
    // first publish there are none, so it gets null.
    QUARVEL_TRY_ASSIGN(auto snapshot,
                       build_snapshot(columns_, sample, served_ ? &*served_ : nullptr));
    // The provider is updated first: if it refuses the instances, the device and served_ stay as
    // they were, and the next sample is compared with and built against the old ones.
    QUARVEL_TRY(tables_->publish(std::move(snapshot.instances)));
    initial_load_device_->device.replace(snapshot.initial_load_device);
    served_ = BuiltParts{std::move(sample), std::move(snapshot.parts)};
    return {};
}

} // namespace quarvel::agent::storage

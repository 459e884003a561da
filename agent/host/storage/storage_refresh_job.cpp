/*
 * Collects host storage samples and builds the storage group's periodic refresh.
 * create_storage_refresh loads the schemas, resolves the column layout, registers a table provider
 * and creates the StorageGroup over it. It then makes a PeriodicGroup whose collections call
 * collect_storage: periodic runs require the block-device listing, while the start-up run falls
 * back to the mounts. Each collected sample is passed to the group's publish.
 */
#include "agent/host/storage/storage_refresh_job.hpp"

#include "agent/platform/block_devices.hpp"
#include "agent/runtime/job_threads.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::storage {

ManagedResult<HostStorageSample> collect_storage(HostStorageCollector& collector,
                                                 const std::filesystem::path& root,
                                                 StorageSwitches switches,
                                                 BlockDeviceListing listing) {
    std::vector<platform::BlockDisk> disks;
    if (switches.storage) {
        auto list = [&root] {
            return platform::collect_linux_disks(root);
        };
        auto listed = runtime::invoke_catching(list);
        if (listed) {
            disks = std::move(*listed);
        } else if (listing == BlockDeviceListing::Required) {
            return std::unexpected(ManagedObjectError::operation_failed());
        }
    }
    return collector.collect_with_platform_disks(std::move(disks), switches);
}

ManagedResult<GroupRefresh<StorageGroup>>
create_storage_refresh(ManagedObjectRegistry& registry, StorageSwitches switches,
                       runtime::Duration interval,
                       std::shared_ptr<InitialLoadDevice> initial_load_device,
                       std::filesystem::path root, RefreshClock& clock) {
    QUARVEL_TRY_ASSIGN(const auto schemas, load_storage_schemas(registry.mib()));
    auto columns = storage_columns(schemas);
    auto descriptor = host_resources_descriptor(switches);
    // The layout is resolved from the descriptor before the descriptor is moved into the provider.
    QUARVEL_TRY_ASSIGN(columns.layout, resolve_layout(registry.mib(), descriptor));
    auto tables = std::make_shared<RefreshedTableProvider>(std::move(descriptor));
    // Registration happens before the group and job exist; a failure here returns with neither
    // made.
    QUARVEL_TRY(register_group(registry, tables));
    auto group = std::make_shared<StorageGroup>(std::move(columns), std::move(tables),
                                                std::move(initial_load_device));
    // One blocking run lists the block devices and then collects, so a refresh hands off to the
    // blocking pool once. The collector lives as long as the collection's runs.
    const auto collector = std::make_shared<HostStorageCollector>(root);
    // Makes one callable per listing mode; both hold the same collector, root and switches.
    const auto collect = [collector, root, switches](BlockDeviceListing listing) {
        return [collector, root, switches, listing] {
            return collect_storage(*collector, root, switches, listing);
        };
    };
    auto job = std::make_shared<const PeriodicGroup<HostStorageSample>>(
        GroupSchedule{.name = "storage",
                      .clock = clock,
                      .start = clock.now(),
                      .period = interval,
                      .start_up = StartUpRefresh::AtBinding},
        Collect<HostStorageSample>{
            .run = collect(BlockDeviceListing::Required),
            .run_at_start_up = collect(BlockDeviceListing::FallBackToMounts),
        },
        [group](HostStorageSample sample, std::uint32_t) {
            // The second argument is not used; publishing is left entirely to the group.
            return group->publish(std::move(sample));
        });
    return GroupRefresh<StorageGroup>{std::move(group), std::move(job)};
}

} // namespace quarvel::agent::storage

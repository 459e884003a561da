#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/host/storage/index_allocators.hpp"
#include "agent/host/storage/storage_sample.hpp"
#include "agent/platform/block_devices.hpp"
#include "agent/platform/mount_sizer.hpp"
#include "agent/platform/processor_load.hpp"
#include "agent/platform/sysinfo.hpp"

namespace quarvel::agent::storage {

// Which tables the storage group serves, and so which parts of the sample are collected.
struct StorageSwitches {
    bool storage = true;
    bool processor = true;
};

// Gathers one HostStorageSample from the host under `root` ("/" on a real host, a fixture tree
// in tests). Lives as long as the storage job: its index allocators keep every object's index
// from one collection to the next, and its processor readings give the load between two.
// Used by one collection at a time; blocks its thread.
class HostStorageCollector {
public:
    explicit HostStorageCollector(std::filesystem::path root = "/");

    // The sample from the memory figures, the mounted file systems, `disks` (the block devices;
    // when empty, disks and partitions are derived from the mounts) and the processors. With the
    // storage switch off only processors are collected; with the processor switch off none are.
    ManagedResult<HostStorageSample>
    collect_with_platform_disks(std::vector<platform::BlockDisk> disks, StorageSwitches switches);

private:
    // A mounted file system with its hrStorageIndex and, when it is sized, its storage row. The
    // observation stays where the mount table keeps it, until the table is read again.
    struct IndexedMount {
        const MountObservation* observation = nullptr;
        std::int32_t index = 0;
        std::optional<StorageSample> row;
    };

    // Where each mount observed stands in the tables: its position among the observations and
    // its hrStorageIndex, in identity order, one per identity.
    using Placement = std::vector<std::pair<std::size_t, std::int32_t>>;

    // A local mount that holds data: its observation, with the figures of its last sizing, and
    // the mount and path statvfs reads them from.
    struct LocalMount {
        platform::MountToSize sizing;
        MountObservation observation;
    };

    // Reads the mount table, and when it changed, what is mounted.
    ManagedResult<void> read_mount_table();
    ManagedResult<std::vector<IndexedMount>> indexed_mounts();
    ManagedResult<Placement> place(const std::vector<const MountObservation*>& observations);
    ManagedResult<void> add_block_devices(const std::vector<platform::BlockDisk>& disks,
                                          const std::vector<IndexedMount>& mounts,
                                          HostStorageSample& sample);
    ManagedResult<void> add_mount_devices(const std::vector<IndexedMount>& mounts,
                                          HostStorageSample& sample);
    ManagedResult<void> add_processors(HostStorageSample& sample);

    std::filesystem::path root_;
    platform::SystemInfo system_;
    platform::ProcessorLoad load_;
    std::optional<std::vector<platform::Processor>> processors_; // listed once
    // The mount table read last and what it mounts: the same table is not parsed again.
    snmp::Bytes mountinfo_;
    std::vector<LocalMount> local_;
    std::vector<MountObservation> remote_;               // sorted by identity, each identity once
    std::map<std::string, bool, std::less<>> removable_; // by mounted device
    MountIndexAllocator mount_indexes_;
    // The identities observed last, in their order, and their placement: the same mounts in the
    // same order are placed alike.
    std::vector<MountIdentity> observed_;
    Placement placement_;
    DeviceIndexAllocator device_indexes_;
    PartitionIndexAllocator partition_indexes_;
};

} // namespace quarvel::agent::storage

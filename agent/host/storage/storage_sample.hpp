#pragma once

// The records of one storage and device collection.

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "snmp/oid.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent::storage {

// The key of a mounted file system: its mount point and its source, both raw octets. Ordered by
// mount point, component by component as paths compare, then by source octet by octet.
struct MountIdentity {
    std::string mount_point;
    std::string source;

    friend bool operator==(const MountIdentity&, const MountIdentity&) = default;
    friend std::strong_ordering operator<=>(const MountIdentity& a, const MountIdentity& b);
};

// One mounted file system, as the mount table shows it.
struct MountObservation {
    MountIdentity identity;
    std::string mount_point_text; // UTF-8, invalid sequences replaced
    snmp::Oid storage_type;
    std::string type;           // lower case
    snmp::Oid file_system_type; // hrFSType, from the type
    std::uint64_t total = 0;
    std::uint64_t available = 0; // never above total
    std::int32_t media = 3;
    bool read_only = false;
    bool removable = false;
    bool network = false;
};

// One hrStorageTable row.
struct StorageSample {
    snmp::Oid storage_type;
    std::string description;
    std::int32_t index = 0;
    std::int32_t allocation_unit = 1;
    std::int32_t size = 0;
    std::int32_t used = 0;

    friend bool operator==(const StorageSample&, const StorageSample&) = default;
};

// One disk: an hrDeviceTable and an hrDiskStorageTable row.
struct DeviceSample {
    std::string description;
    std::int32_t device_index = 0;
    std::int32_t status = 1;   // 1 unknown, 2 running, 5 down
    std::int32_t media = 3;    // 3 hardDisk, 5 opticalDiskROM, 8 ramDisk
    std::int32_t capacity = 0; // KiB
    bool read_only = false;
    bool removable = false;

    friend bool operator==(const DeviceSample&, const DeviceSample&) = default;
};

// One logical processor: an hrDeviceTable and an hrProcessorTable row.
struct ProcessorSample {
    std::string description;
    std::int32_t device_index = 0;
    std::int32_t load = 0; // percent

    friend bool operator==(const ProcessorSample&, const ProcessorSample&) = default;
};

// One hrPartitionTable row.
struct PartitionSample {
    std::string label;
    snmp::Bytes id;
    std::int32_t device_index = 0;
    std::int32_t partition_index = 0;
    std::int32_t size = 0;     // KiB
    std::int32_t fs_index = 0; // 0: none

    friend bool operator==(const PartitionSample&, const PartitionSample&) = default;
};

// One hrFSTable row.
struct FileSystemSample {
    std::string mount_point;
    std::string remote_mount_point; // empty for a local file system
    snmp::Oid type;
    std::int32_t index = 0;
    std::int32_t storage_index = 0; // 0: none
    bool read_only = false;
    bool bootable = false;

    friend bool operator==(const FileSystemSample&, const FileSystemSample&) = default;
};

struct HostStorageSample {
    std::vector<StorageSample> memory;  // hrStorageTable's memory rows, which change most often
    std::vector<StorageSample> storage; // its other rows
    std::vector<DeviceSample> disks;
    std::vector<ProcessorSample> processors;
    std::vector<PartitionSample> partitions;
    std::vector<FileSystemSample> file_systems;

    friend bool operator==(const HostStorageSample&, const HostStorageSample&) = default;
};

} // namespace quarvel::agent::storage

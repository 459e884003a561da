/*
 * Turns one HostStorageSample into the cells the storage group serves. build_snapshot first checks
 * every index in the sample with check_indexes, then builds four parts: hrStorageTable's memory
 * rows, its other rows, the device tables, and the partition and file-system tables. Each part is
 * a SnapshotTable written through its own Writer. A part whose source records equal those of the
 * previous BuiltParts is shared by pointer instead of rebuilt. The four parts are merged by
 * SnapshotTable::combined under the layout from StorageColumns, which must be non-null because
 * every part builder dereferences it.
 */
#include "agent/host/storage/storage_snapshot.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent/framework/table/table_rows.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::storage {

namespace {

using snmp::Value;

// zero_zero fills hrDeviceID and hrProcessorFrwID in every row, and unknown_date fills both hrFS
// backup-date columns.
const snmp::Oid zero_zero{0, 0};
const snmp::Bytes unknown_date{0, 0, 1, 1, 0, 0, 0, 0};

// Every text cell goes through here with its column's limit: 255 for storage descriptions, 64 for
// device descriptions, and 128 for partition labels and both mount points.
Value text(std::string_view value, std::size_t limit) {
    return Value::octet_string(snmp::truncate_utf8(value, limit));
}

// truth writes 1 for true and 2 for false. access, below, writes 2 for read-only and 1 otherwise,
// and serves both hrDiskStorageAccess and hrFSAccess.
Value truth(bool value) {
    return Value::integer(value ? 1 : 2);
}

Value access(bool read_only) {
    return Value::integer(read_only ? 2 : 1);
}

ManagedObjectError conflict(std::string text) {
    return ManagedObjectError::registration_conflict(std::move(text));
}

// The rows of one part, written into a table of its own.
struct PartRows {
    SnapshotTable::Writer out;

    explicit PartRows(const StorageColumns& columns) : out(columns.layout) {}

    // Adds the cells of one row, one value per column, under the index arcs `row`.
    template <std::size_t N>
    void add(TableRows& rows, std::initializer_list<std::uint32_t> row, Value (&&values)[N]) {
        // The braced value list fixes N at compile time. Each call site lists its values in the
        // column order of the OIDs its TableRows was bound with.
        rows.add(out, std::span(row.begin(), row.size()), std::span(values));
    }

    ManagedResult<std::shared_ptr<const SnapshotTable>> build() && {
        QUARVEL_TRY_ASSIGN(auto table, std::move(out).build());
        return std::make_shared<const SnapshotTable>(std::move(table));
    }
};

// check_indexes runs before any part is written and rejects every index below 1 that becomes an
// arc, so this cast never receives a negative value.
std::uint32_t arc(std::int32_t index) {
    return static_cast<std::uint32_t>(index);
}

// Finds the first bootable file system, then the first partition whose fs_index names it, and
// returns that partition's device index. Example from the collector test: "/" is bootable with
// index 31, sda2 has fs_index 31, and sda is device 1, so the result is 1. If either lookup fails,
// the result is nullopt.
std::optional<std::int32_t> initial_load_device(const HostStorageSample& sample) {
    const auto root = std::ranges::find_if(sample.file_systems, &FileSystemSample::bootable);
    if (root == sample.file_systems.end()) {
        return std::nullopt;
    }
    const auto partition =
        std::ranges::find(sample.partitions, root->index, &PartitionSample::fs_index);
    if (partition == sample.partitions.end()) {
        return std::nullopt;
    }
    return partition->device_index;
}

// Keys in a sorted vector: a few hundred, each inserted without an allocation of its own.
template <class Key>
class KeySet {
public:
    explicit KeySet(std::size_t expected) { keys_.reserve(expected); }

    // False when `key` is there already.
    bool insert(const Key& key) {
        // lower_bound gives both the place to test for a duplicate and the insertion point. This
        // keeps keys_ sorted, which contains needs for its binary search.
        const auto at = std::ranges::lower_bound(keys_, key);
        if (at != keys_.end() && *at == key) {
            return false;
        }
        keys_.insert(at, key);
        return true;
    }
    bool contains(const Key& key) const { return std::ranges::binary_search(keys_, key); }

private:
    std::vector<Key> keys_;
};

// Fails with the first index that is out of range or repeated, or names a row that does not
// exist, in the order the tables are written.
ManagedResult<void> check_indexes(const HostStorageSample& sample) {
    // This first pass only gathers hrFSIndex values, without checking them, so partitions can be
    // tested against file systems before the file-system rows are validated further down.
    KeySet<std::int32_t> file_systems(sample.file_systems.size());
    for (const auto& fs : sample.file_systems) {
        file_systems.insert(fs.index);
    }
    // Memory rows and other storage rows share one index space, so an index used in both is a
    // duplicate.
    KeySet<std::int32_t> storage_indexes(sample.memory.size() + sample.storage.size());
    for (const auto* rows : {&sample.memory, &sample.storage}) {
        for (const auto& row : *rows) {
            if (row.index < 1) {
                // Only an out-of-range storage index is reported as invalid_value. Every other
                // failure below is reported as a registration conflict.
                return std::unexpected(ManagedObjectError::invalid_value(
                    fmt::format("invalid hrStorageIndex {}", row.index)));
            }
            if (!storage_indexes.insert(row.index)) {
                return std::unexpected(
                    conflict(fmt::format("duplicate hrStorageIndex {}", row.index)));
            }
        }
    }
    // Disks and processors share hrDeviceIndex, so a processor that reuses a disk's index is
    // rejected as a duplicate.
    KeySet<std::int32_t> devices(sample.disks.size() + sample.processors.size());
    for (const auto& disk : sample.disks) {
        if (disk.device_index < 1 || !devices.insert(disk.device_index)) {
            return std::unexpected(
                conflict(fmt::format("invalid or duplicate hrDeviceIndex {}", disk.device_index)));
        }
    }
    for (const auto& processor : sample.processors) {
        // A load above 100 also rejects the processor, and the error reports the processor's
        // index.
        if (processor.device_index < 1 || processor.load > 100 ||
            !devices.insert(processor.device_index)) {
            return std::unexpected(conflict(
                fmt::format("invalid or duplicate hrProcessor index {}", processor.device_index)));
        }
    }
    KeySet<std::pair<std::int32_t, std::int32_t>> partitions(sample.partitions.size());
    for (const auto& partition : sample.partitions) {
        const auto key = std::pair(partition.device_index, partition.partition_index);
        // A partition must sit on a known device, which may be a disk or a processor. Its
        // fs_index, unless 0, must name a gathered file system. Example: key 1.2 passes when
        // device 1 exists, fs_index 31 is a file system, and 1.2 has not been seen before.
        if (partition.device_index == 0 || partition.partition_index < 1 ||
            !devices.contains(partition.device_index) ||
            (partition.fs_index != 0 && !file_systems.contains(partition.fs_index)) ||
            !partitions.insert(key)) {
            return std::unexpected(conflict(fmt::format(
                "invalid or duplicate hrPartition index {}.{}", key.first, key.second)));
        }
    }
    // Duplicate file systems are caught here, not in the first pass, whose insert result is
    // ignored. A storage_index other than 0 must name a memory or other storage row.
    KeySet<std::int32_t> seen_file_systems(sample.file_systems.size());
    for (const auto& fs : sample.file_systems) {
        if (fs.index < 1 ||
            (fs.storage_index != 0 && !storage_indexes.contains(fs.storage_index)) ||
            !seen_file_systems.insert(fs.index)) {
            return std::unexpected(
                conflict(fmt::format("invalid or duplicate hrFSIndex {}", fs.index)));
        }
    }
    return {};
}

// The hrStorageTable rows `samples`.
ManagedResult<std::shared_ptr<const SnapshotTable>>
storage_part(const StorageColumns& columns, const std::vector<StorageSample>& samples) {
    // bind ties the seven storage column OIDs to the layout and can fail. This one function builds
    // both the memory part and the other-storage part.
    QUARVEL_TRY_ASSIGN(auto storage, TableRows::bind(*columns.layout, columns.storage));
    PartRows rows(columns);
    storage.reserve(rows.out, samples.size());
    for (const auto& row : samples) {
        // The instance arc is the storage index, which is also written as the first cell.
        // hrStorageAllocationFailures is always written as 0.
        rows.add(storage, {arc(row.index)},
                 {Value::integer(row.index), Value::object_identifier(row.storage_type),
                  text(row.description, 255), Value::integer(row.allocation_unit),
                  Value::integer(row.size), Value::integer(row.used), Value::counter32(0)});
    }
    return std::move(rows).build();
}

// hrDeviceTable, hrDiskStorageTable and hrProcessorTable.
ManagedResult<std::shared_ptr<const SnapshotTable>> devices_part(const StorageColumns& columns,
                                                                 const HostStorageSample& sample) {
    const auto& layout = *columns.layout;
    QUARVEL_TRY_ASSIGN(auto device, TableRows::bind(layout, columns.device));
    QUARVEL_TRY_ASSIGN(auto processor, TableRows::bind(layout, columns.processor));
    QUARVEL_TRY_ASSIGN(auto disk_storage, TableRows::bind(layout, columns.disk_storage));
    PartRows rows(columns);
    // hrDeviceTable gets one row per disk and one per processor, which is why the reservation is
    // the sum of both.
    device.reserve(rows.out, sample.disks.size() + sample.processors.size());
    disk_storage.reserve(rows.out, sample.disks.size());
    processor.reserve(rows.out, sample.processors.size());
    const auto device_row = [&](std::int32_t index, const snmp::Oid& type,
                                std::string_view description, std::int32_t status) {
        rows.add(device, {arc(index)},
                 {Value::integer(index), Value::object_identifier(type), text(description, 64),
                  Value::object_identifier(zero_zero), Value::integer(status),
                  Value::counter32(0)});
    };
    for (const auto& disk : sample.disks) {
        // Disk rows take their status from the sample, while processor rows below are always
        // written with status 2.
        device_row(disk.device_index, {1, 3, 6, 1, 2, 1, 25, 3, 1, 6}, disk.description,
                   disk.status);
        rows.add(disk_storage, {arc(disk.device_index)},
                 {access(disk.read_only), Value::integer(disk.media), truth(disk.removable),
                  Value::integer(disk.capacity)});
    }
    for (const auto& cpu : sample.processors) {
        device_row(cpu.device_index, {1, 3, 6, 1, 2, 1, 25, 3, 1, 3}, cpu.description, 2);
        rows.add(processor, {arc(cpu.device_index)},
                 {Value::object_identifier(zero_zero), Value::integer(cpu.load)});
    }
    return std::move(rows).build();
}

// hrPartitionTable and hrFSTable.
ManagedResult<std::shared_ptr<const SnapshotTable>> files_part(const StorageColumns& columns,
                                                               const HostStorageSample& sample) {
    const auto& layout = *columns.layout;
    QUARVEL_TRY_ASSIGN(auto partition, TableRows::bind(layout, columns.partition));
    QUARVEL_TRY_ASSIGN(auto file_system, TableRows::bind(layout, columns.file_system));
    PartRows rows(columns);
    partition.reserve(rows.out, sample.partitions.size());
    file_system.reserve(rows.out, sample.file_systems.size());
    for (const auto& entry : sample.partitions) {
        // The instance is two arcs, device then partition, in the index order
        // validate_partition_schema requires. Only the partition index is also written as a cell.
        rows.add(partition, {arc(entry.device_index), arc(entry.partition_index)},
                 {Value::integer(entry.partition_index), text(entry.label, 128),
                  Value::octet_string(entry.id), Value::integer(entry.size),
                  Value::integer(entry.fs_index)});
    }
    for (const auto& fs : sample.file_systems) {
        rows.add(file_system, {arc(fs.index)},
                 {Value::integer(fs.index), text(fs.mount_point, 128),
                  text(fs.remote_mount_point, 128), Value::object_identifier(fs.type),
                  access(fs.read_only), truth(fs.bootable), Value::integer(fs.storage_index),
                  Value::octet_string(unknown_date), Value::octet_string(unknown_date)});
    }
    return std::move(rows).build();
}

// The part of `previous` when the records `same` compares are unchanged, else `build`'s.
template <class Same, class Build>
ManagedResult<std::shared_ptr<const SnapshotTable>>
kept_part(const HostStorageSample& sample, const BuiltParts* previous,
          std::shared_ptr<const SnapshotTable> StorageParts::*part, Same same, Build build) {
    // Reuse needs a previous build and equal records for this part alone. The shared_ptr is
    // copied, so both snapshots point to the same immutable table.
    if (previous != nullptr && same(sample, previous->sample)) {
        return previous->parts.*part;
    }
    return build();
}

} // namespace

ManagedResult<StorageSnapshot> build_snapshot(const StorageColumns& columns,
                                              const HostStorageSample& sample,
                                              const BuiltParts* previous) {
    // The whole sample is checked before any part is built or reused. Cross-table references, such
    // as a partition's fs_index, are therefore checked even when the parts holding them are kept.
    QUARVEL_TRY(check_indexes(sample));
    StorageParts parts;
    QUARVEL_TRY_ASSIGN(parts.memory,
                       kept_part(
                           sample, previous, &StorageParts::memory,
                           [](const auto& a, const auto& b) { return a.memory == b.memory; },
                           [&] { return storage_part(columns, sample.memory); }));
    QUARVEL_TRY_ASSIGN(parts.storage,
                       kept_part(
                           sample, previous, &StorageParts::storage,
                           [](const auto& a, const auto& b) { return a.storage == b.storage; },
                           [&] { return storage_part(columns, sample.storage); }));
    QUARVEL_TRY_ASSIGN(parts.devices, kept_part(
                                          sample, previous, &StorageParts::devices,
                                          [](const auto& a, const auto& b) {
                                              return a.disks == b.disks &&
                                                     a.processors == b.processors;
                                          },
                                          [&] { return devices_part(columns, sample); }));
    QUARVEL_TRY_ASSIGN(parts.files, kept_part(
                                        sample, previous, &StorageParts::files,
                                        [](const auto& a, const auto& b) {
                                            return a.partitions == b.partitions &&
                                                   a.file_systems == b.file_systems;
                                        },
                                        [&] { return files_part(columns, sample); }));
    const std::array<const SnapshotTable*, 4> tables{parts.memory.get(), parts.storage.get(),
                                                     parts.devices.get(), parts.files.get()};
    QUARVEL_TRY_ASSIGN(auto instances, SnapshotTable::combined(columns.layout, tables));
    // parts is returned so the caller can pair it with sample to form the BuiltParts for the next
    // call.
    return StorageSnapshot{std::move(instances), initial_load_device(sample), std::move(parts)};
}

} // namespace quarvel::agent::storage

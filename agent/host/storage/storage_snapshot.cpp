#include "agent/host/storage/storage_snapshot.hpp"

#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "agent/framework/table_rows.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::storage {

namespace {

using snmp::Value;

const snmp::Oid zero_zero{0, 0};
const snmp::Bytes unknown_date{0, 0, 1, 1, 0, 0, 0, 0};

Value text(std::string_view value, std::size_t limit) {
    return Value::octet_string(snmp::truncate_utf8(value, limit));
}

Value truth(bool value) {
    return Value::integer(value ? 1 : 2);
}

Value access(bool read_only) {
    return Value::integer(read_only ? 2 : 1);
}

ManagedObjectError conflict(std::string text) {
    return ManagedObjectError::registration_conflict(std::move(text));
}

// The rows of the six tables, written into one table.
struct StorageRows {
    SnapshotTable::Writer out;
    TableRows storage;
    TableRows device;
    TableRows processor;
    TableRows disk_storage;
    TableRows partition;
    TableRows file_system;

    // Adds the cells of one row, one value per column, under the index arcs `row`.
    template <std::size_t N>
    void add(TableRows& rows, std::initializer_list<std::uint32_t> row, Value (&&values)[N]) {
        rows.add(out, std::span(row.begin(), row.size()), std::span(values));
    }
};

ManagedResult<StorageRows> bind_rows(const StorageColumns& columns) {
    const auto& layout = *columns.layout;
    QUARVEL_TRY_ASSIGN(auto storage, TableRows::bind(layout, columns.storage));
    QUARVEL_TRY_ASSIGN(auto device, TableRows::bind(layout, columns.device));
    QUARVEL_TRY_ASSIGN(auto processor, TableRows::bind(layout, columns.processor));
    QUARVEL_TRY_ASSIGN(auto disk_storage, TableRows::bind(layout, columns.disk_storage));
    QUARVEL_TRY_ASSIGN(auto partition, TableRows::bind(layout, columns.partition));
    QUARVEL_TRY_ASSIGN(auto file_system, TableRows::bind(layout, columns.file_system));
    return StorageRows{SnapshotTable::Writer(columns.layout),
                       std::move(storage),
                       std::move(device),
                       std::move(processor),
                       std::move(disk_storage),
                       std::move(partition),
                       std::move(file_system)};
}

std::uint32_t arc(std::int32_t index) {
    return static_cast<std::uint32_t>(index);
}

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

} // namespace

ManagedResult<StorageSnapshot> build_snapshot(const StorageColumns& columns,
                                              const HostStorageSample& sample) {
    QUARVEL_TRY_ASSIGN(auto rows, bind_rows(columns));
    std::set<std::int32_t> file_systems;
    for (const auto& fs : sample.file_systems) {
        file_systems.insert(fs.index);
    }
    std::set<std::int32_t> storage_indexes;
    for (const auto& row : sample.storage) {
        if (row.index < 1) {
            return std::unexpected(ManagedObjectError::invalid_value(
                fmt::format("invalid hrStorageIndex {}", row.index)));
        }
        if (!storage_indexes.insert(row.index).second) {
            return std::unexpected(conflict(fmt::format("duplicate hrStorageIndex {}", row.index)));
        }
        rows.add(rows.storage, {arc(row.index)},
                 {Value::integer(row.index), Value::object_identifier(row.storage_type),
                  text(row.description, 255), Value::integer(row.allocation_unit),
                  Value::integer(row.size), Value::integer(row.used), Value::counter32(0)});
    }
    std::set<std::int32_t> devices;
    const auto device_row = [&](std::int32_t index, const snmp::Oid& type,
                                std::string_view description, std::int32_t status) {
        rows.add(rows.device, {arc(index)},
                 {Value::integer(index), Value::object_identifier(type), text(description, 64),
                  Value::object_identifier(zero_zero), Value::integer(status),
                  Value::counter32(0)});
    };
    for (const auto& disk : sample.disks) {
        if (disk.device_index < 1 || !devices.insert(disk.device_index).second) {
            return std::unexpected(
                conflict(fmt::format("invalid or duplicate hrDeviceIndex {}", disk.device_index)));
        }
        device_row(disk.device_index, {1, 3, 6, 1, 2, 1, 25, 3, 1, 6}, disk.description,
                   disk.status);
        rows.add(rows.disk_storage, {arc(disk.device_index)},
                 {access(disk.read_only), Value::integer(disk.media), truth(disk.removable),
                  Value::integer(disk.capacity)});
    }
    for (const auto& processor : sample.processors) {
        if (processor.device_index < 1 || processor.load > 100 ||
            !devices.insert(processor.device_index).second) {
            return std::unexpected(conflict(
                fmt::format("invalid or duplicate hrProcessor index {}", processor.device_index)));
        }
        device_row(processor.device_index, {1, 3, 6, 1, 2, 1, 25, 3, 1, 3}, processor.description,
                   2);
        rows.add(rows.processor, {arc(processor.device_index)},
                 {Value::object_identifier(zero_zero), Value::integer(processor.load)});
    }
    std::set<std::pair<std::int32_t, std::int32_t>> partitions;
    for (const auto& partition : sample.partitions) {
        const auto key = std::pair(partition.device_index, partition.partition_index);
        if (partition.device_index == 0 || partition.partition_index < 1 ||
            !devices.contains(partition.device_index) ||
            (partition.fs_index != 0 && !file_systems.contains(partition.fs_index)) ||
            !partitions.insert(key).second) {
            return std::unexpected(conflict(fmt::format(
                "invalid or duplicate hrPartition index {}.{}", key.first, key.second)));
        }
        rows.add(rows.partition, {arc(key.first), arc(key.second)},
                 {Value::integer(partition.partition_index), text(partition.label, 128),
                  Value::octet_string(partition.id), Value::integer(partition.size),
                  Value::integer(partition.fs_index)});
    }
    std::set<std::int32_t> seen_file_systems;
    for (const auto& fs : sample.file_systems) {
        if (fs.index < 1 ||
            (fs.storage_index != 0 && !storage_indexes.contains(fs.storage_index)) ||
            !seen_file_systems.insert(fs.index).second) {
            return std::unexpected(
                conflict(fmt::format("invalid or duplicate hrFSIndex {}", fs.index)));
        }
        rows.add(rows.file_system, {arc(fs.index)},
                 {Value::integer(fs.index), text(fs.mount_point, 128),
                  text(fs.remote_mount_point, 128), Value::object_identifier(fs.type),
                  access(fs.read_only), truth(fs.bootable), Value::integer(fs.storage_index),
                  Value::octet_string(unknown_date), Value::octet_string(unknown_date)});
    }
    QUARVEL_TRY_ASSIGN(auto instances, std::move(rows.out).build());
    return StorageSnapshot{std::move(instances), initial_load_device(sample)};
}

} // namespace quarvel::agent::storage

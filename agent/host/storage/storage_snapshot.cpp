#include "agent/host/storage/storage_snapshot.hpp"

#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "snmp/utf8.hpp"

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

// Adds the cells of one row, one value per column, under the index arcs `row`.
template <std::size_t N>
void add_row(SnapshotTable::Builder& builder, const std::array<snmp::Oid, N>& columns,
             std::initializer_list<std::uint32_t> row, std::array<Value, N> values) {
    for (std::size_t i = 0; i < N; ++i) {
        builder.add(columns[i].appended(std::span(row.begin(), row.size())), std::move(values[i]));
    }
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
    SnapshotTable::Builder builder;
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
        add_row(builder, columns.storage, {arc(row.index)},
                {Value::integer(row.index), Value::object_identifier(row.storage_type),
                 text(row.description, 255), Value::integer(row.allocation_unit),
                 Value::integer(row.size), Value::integer(row.used), Value::counter32(0)});
    }
    std::set<std::int32_t> devices;
    const auto device_row = [&](std::int32_t index, const snmp::Oid& type,
                                std::string_view description, std::int32_t status) {
        add_row(builder, columns.device, {arc(index)},
                {Value::integer(index), Value::object_identifier(type), text(description, 64),
                 Value::object_identifier(zero_zero), Value::integer(status), Value::counter32(0)});
    };
    for (const auto& disk : sample.disks) {
        if (disk.device_index < 1 || !devices.insert(disk.device_index).second) {
            return std::unexpected(
                conflict(fmt::format("invalid or duplicate hrDeviceIndex {}", disk.device_index)));
        }
        device_row(disk.device_index, {1, 3, 6, 1, 2, 1, 25, 3, 1, 6}, disk.description,
                   disk.status);
        add_row(builder, columns.disk_storage, {arc(disk.device_index)},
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
        add_row(builder, columns.processor, {arc(processor.device_index)},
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
        add_row(builder, columns.partition, {arc(key.first), arc(key.second)},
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
        add_row(builder, columns.file_system, {arc(fs.index)},
                {Value::integer(fs.index), text(fs.mount_point, 128),
                 text(fs.remote_mount_point, 128), Value::object_identifier(fs.type),
                 access(fs.read_only), truth(fs.bootable), Value::integer(fs.storage_index),
                 Value::octet_string(unknown_date), Value::octet_string(unknown_date)});
    }
    return StorageSnapshot{std::move(builder).build(), initial_load_device(sample)};
}

} // namespace quarvel::agent::storage

/*
 * Checks the six storage-group table schemas loaded from the MIB registry against the columns the
 * group writes, and turns the checked schemas into per-table arrays of column OIDs.
 * load_storage_schemas loads all six tables first and returns the first load error. It then
 * validates them in a fixed order and stops at the first failure. The order of each
 * expected-column array is the order of the cell values storage_snapshot.cpp writes for a row, so
 * the two must stay in step.
 */
#include "agent/host/storage/storage_schemas.hpp"

#include <array>

#include <fmt/format.h>

#include "support/expected.hpp"

namespace quarvel::agent::storage {

namespace {

using mib::BaseSyntax;
using B = BaseSyntax;

// hrStorageTable is checked by validate_storage_schema rather than by validate_columns. Besides
// syntax and readability, each column's OID must be the entry OID plus its position in this array.
// For example, hrStorageUsed, the sixth column, must be 1.3.6.1.2.1.25.2.3.1.6.
constexpr std::array<ExpectedColumn, 7> storage_columns_expected{{
    {"hrStorageIndex", B::Integer},
    {"hrStorageType", B::ObjectIdentifier},
    {"hrStorageDescr", B::OctetString},
    {"hrStorageAllocationUnits", B::Integer},
    {"hrStorageSize", B::Integer},
    {"hrStorageUsed", B::Integer},
    {"hrStorageAllocationFailures", B::Counter32},
}};
// hrStorageEntry: column i of storage_columns_expected is its arc i + 1.
const snmp::Oid hr_storage_entry{1, 3, 6, 1, 2, 1, 25, 2, 3, 1};

constexpr std::array<ExpectedColumn, 6> device_columns{{
    {"hrDeviceIndex", B::Integer},
    {"hrDeviceType", B::ObjectIdentifier},
    {"hrDeviceDescr", B::OctetString},
    {"hrDeviceID", B::ObjectIdentifier},
    {"hrDeviceStatus", B::Integer},
    {"hrDeviceErrors", B::Counter32},
}};
constexpr std::array<ExpectedColumn, 2> processor_columns{{
    {"hrProcessorFrwID", B::ObjectIdentifier},
    {"hrProcessorLoad", B::Integer},
}};
// The order matches the values devices_part writes for each disk: access, media, removable, then
// capacity.
constexpr std::array<ExpectedColumn, 4> disk_storage_columns{{
    {"hrDiskStorageAccess", B::Integer},
    {"hrDiskStorageMedia", B::Integer},
    {"hrDiskStorageRemoveble", B::Integer},
    {"hrDiskStorageCapacity", B::Integer},
}};
constexpr std::array<ExpectedColumn, 5> partition_columns{{
    {"hrPartitionIndex", B::Integer},
    {"hrPartitionLabel", B::OctetString},
    {"hrPartitionID", B::OctetString},
    {"hrPartitionSize", B::Integer},
    {"hrPartitionFSIndex", B::Integer},
}};
constexpr std::array<ExpectedColumn, 9> file_system_columns{{
    {"hrFSIndex", B::Integer},
    {"hrFSMountPoint", B::OctetString},
    {"hrFSRemoteMountPoint", B::OctetString},
    {"hrFSType", B::ObjectIdentifier},
    {"hrFSAccess", B::Integer},
    {"hrFSBootable", B::Integer},
    {"hrFSStorageIndex", B::Integer},
    {"hrFSLastFullBackupDate", B::OctetString},
    {"hrFSLastPartialBackupDate", B::OctetString},
}};

ManagedObjectError schema_error(std::string text) {
    return ManagedObjectError::schema(std::move(text));
}

} // namespace

ManagedResult<void> validate_storage_schema(const table::TableSchema& schema) {
    // The table needs exactly one index, hrStorageIndex, in the form table::is_integer_index
    // accepts. Any other index shape fails before the columns are looked at.
    if (schema.indexes.size() != 1 ||
        !table::is_integer_index(schema.indexes[0], "hrStorageIndex")) {
        return std::unexpected(
            schema_error("hrStorageTable must use one non-IMPLIED INTEGER hrStorageIndex"));
    }
    // Because the count is compared, an extra column fails too, even when all seven expected names
    // are present.
    if (schema.columns.size() != storage_columns_expected.size()) {
        return std::unexpected(
            schema_error(fmt::format("hrStorageTable must contain all {} entry columns, found {}",
                                     storage_columns_expected.size(), schema.columns.size())));
    }
    // arc starts at 1 and advances once per expected column. The OID comparison therefore needs
    // the MIB to list the columns under consecutive arcs in this array's order.
    for (std::uint32_t arc = 1; const auto& expected : storage_columns_expected) {
        const auto* column = table::find_column(schema, expected.name);
        if (column == nullptr) {
            return std::unexpected(
                schema_error(fmt::format("hrStorageTable is missing {}", expected.name)));
        }
        if (column->oid != hr_storage_entry.appended(arc++) || column->base != expected.base ||
            !column->readable) {
            return std::unexpected(schema_error(fmt::format(
                "hrStorageTable column {} has incompatible OID, syntax, or access metadata",
                expected.name)));
        }
    }
    return {};
}

ManagedResult<void> validate_partition_schema(const table::TableSchema& schema) {
    // The index order matters because files_part writes each row's instance as the device index
    // followed by the partition index.
    if (schema.indexes.size() != 2 ||
        !table::is_integer_index(schema.indexes[0], "hrDeviceIndex") ||
        !table::is_integer_index(schema.indexes[1], "hrPartitionIndex")) {
        return std::unexpected(
            schema_error("hrPartitionTable must use hrDeviceIndex and hrPartitionIndex"));
    }
    return validate_columns(schema, partition_columns);
}

ManagedResult<StorageSchemas> load_storage_schemas(const mib::MibRegistry& registry) {
    const auto load = [&](std::string_view name) {
        return table::TableSchema::from_mib(registry, name);
    };
    QUARVEL_TRY_ASSIGN(auto storage, load("HOST-RESOURCES-MIB::hrStorageTable"));
    QUARVEL_TRY_ASSIGN(auto device, load("HOST-RESOURCES-MIB::hrDeviceTable"));
    QUARVEL_TRY_ASSIGN(auto processor, load("HOST-RESOURCES-MIB::hrProcessorTable"));
    QUARVEL_TRY_ASSIGN(auto disk_storage, load("HOST-RESOURCES-MIB::hrDiskStorageTable"));
    QUARVEL_TRY_ASSIGN(auto partition, load("HOST-RESOURCES-MIB::hrPartitionTable"));
    QUARVEL_TRY_ASSIGN(auto file_system, load("HOST-RESOURCES-MIB::hrFSTable"));
    // Validation starts only after all six loads succeed, so a load failure is reported even when
    // an earlier table would have failed its check.
    QUARVEL_TRY(validate_storage_schema(storage));
    QUARVEL_TRY(validate_single_index_table(device, "hrDeviceIndex", device_columns));
    QUARVEL_TRY(validate_single_index_table(processor, "hrDeviceIndex", processor_columns));
    QUARVEL_TRY(validate_single_index_table(disk_storage, "hrDeviceIndex", disk_storage_columns));
    QUARVEL_TRY(validate_partition_schema(partition));
    QUARVEL_TRY(validate_single_index_table(file_system, "hrFSIndex", file_system_columns));
    return StorageSchemas{std::move(storage),      std::move(device),    std::move(processor),
                          std::move(disk_storage), std::move(partition), std::move(file_system)};
}

StorageColumns storage_columns(const StorageSchemas& schemas) {
    using table::checked_column_oids;
    // Each array follows the order of its expected columns. layout is left null here, and
    // build_snapshot dereferences it, so the caller must set it before building a snapshot.
    return StorageColumns{
        .storage = checked_column_oids(schemas.storage, storage_columns_expected),
        .device = checked_column_oids(schemas.device, device_columns),
        .processor = checked_column_oids(schemas.processor, processor_columns),
        .disk_storage = checked_column_oids(schemas.disk_storage, disk_storage_columns),
        .partition = checked_column_oids(schemas.partition, partition_columns),
        .file_system = checked_column_oids(schemas.file_system, file_system_columns),
        .layout = nullptr,
    };
}

} // namespace quarvel::agent::storage

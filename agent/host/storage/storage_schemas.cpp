#include "agent/host/storage/storage_schemas.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "support/expected.hpp"

namespace quarvel::agent::storage {

namespace {

using mib::BaseSyntax;
using B = BaseSyntax;

struct StorageColumn {
    std::string_view name;
    std::string_view oid;
    BaseSyntax base;
};

constexpr std::array<StorageColumn, 7> storage_columns_expected{{
    {"hrStorageIndex", ".1.3.6.1.2.1.25.2.3.1.1", B::Integer},
    {"hrStorageType", ".1.3.6.1.2.1.25.2.3.1.2", B::ObjectIdentifier},
    {"hrStorageDescr", ".1.3.6.1.2.1.25.2.3.1.3", B::OctetString},
    {"hrStorageAllocationUnits", ".1.3.6.1.2.1.25.2.3.1.4", B::Integer},
    {"hrStorageSize", ".1.3.6.1.2.1.25.2.3.1.5", B::Integer},
    {"hrStorageUsed", ".1.3.6.1.2.1.25.2.3.1.6", B::Integer},
    {"hrStorageAllocationFailures", ".1.3.6.1.2.1.25.2.3.1.7", B::Counter32},
}};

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

// The OIDs of the `expected` columns in their order.
template <typename Column, std::size_t N>
ManagedResult<std::array<snmp::Oid, N>> column_oids(const table::TableSchema& schema,
                                                    const std::array<Column, N>& expected) {
    std::array<snmp::Oid, N> oids;
    for (std::size_t i = 0; i < N; ++i) {
        const auto* column = table::find_column(schema, expected[i].name);
        if (column == nullptr) {
            return std::unexpected(schema_error(
                fmt::format("{} has incompatible column {}", schema.table, expected[i].name)));
        }
        oids[i] = column->oid;
    }
    return oids;
}

} // namespace

ManagedResult<void> validate_storage_schema(const table::TableSchema& schema) {
    if (schema.indexes.size() != 1 ||
        !table::is_integer_index(schema.indexes[0], "hrStorageIndex")) {
        return std::unexpected(
            schema_error("hrStorageTable must use one non-IMPLIED INTEGER hrStorageIndex"));
    }
    if (schema.columns.size() != storage_columns_expected.size()) {
        return std::unexpected(
            schema_error(fmt::format("hrStorageTable must contain all {} entry columns, found {}",
                                     storage_columns_expected.size(), schema.columns.size())));
    }
    for (const auto& expected : storage_columns_expected) {
        const auto* column = table::find_column(schema, expected.name);
        if (column == nullptr) {
            return std::unexpected(
                schema_error(fmt::format("hrStorageTable is missing {}", expected.name)));
        }
        const auto oid = snmp::Oid::from_str(expected.oid);
        if (!oid || column->oid != *oid || column->base != expected.base || !column->readable) {
            return std::unexpected(schema_error(fmt::format(
                "hrStorageTable column {} has incompatible OID, syntax, or access metadata",
                expected.name)));
        }
    }
    return {};
}

ManagedResult<void> validate_partition_schema(const table::TableSchema& schema) {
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
    QUARVEL_TRY(validate_storage_schema(storage));
    QUARVEL_TRY(validate_single_index_table(device, "hrDeviceIndex", device_columns));
    QUARVEL_TRY(validate_single_index_table(processor, "hrDeviceIndex", processor_columns));
    QUARVEL_TRY(validate_single_index_table(disk_storage, "hrDeviceIndex", disk_storage_columns));
    QUARVEL_TRY(validate_partition_schema(partition));
    QUARVEL_TRY(validate_single_index_table(file_system, "hrFSIndex", file_system_columns));
    return StorageSchemas{std::move(storage),      std::move(device),    std::move(processor),
                          std::move(disk_storage), std::move(partition), std::move(file_system)};
}

ManagedResult<StorageColumns> storage_columns(const StorageSchemas& schemas) {
    StorageColumns columns;
    QUARVEL_TRY_ASSIGN(columns.storage, column_oids(schemas.storage, storage_columns_expected));
    QUARVEL_TRY_ASSIGN(columns.device, column_oids(schemas.device, device_columns));
    QUARVEL_TRY_ASSIGN(columns.processor, column_oids(schemas.processor, processor_columns));
    QUARVEL_TRY_ASSIGN(columns.disk_storage,
                       column_oids(schemas.disk_storage, disk_storage_columns));
    QUARVEL_TRY_ASSIGN(columns.partition, column_oids(schemas.partition, partition_columns));
    QUARVEL_TRY_ASSIGN(columns.file_system, column_oids(schemas.file_system, file_system_columns));
    return columns;
}

} // namespace quarvel::agent::storage

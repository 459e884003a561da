#pragma once

// The six HOST-RESOURCES-MIB tables of the storage group, taken from the loaded MIBs and checked
// against the columns the group serves.

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "agent/framework/table/instance_layout.hpp"
#include "agent/framework/table/table_checks.hpp"
#include "mib/registry.hpp"

namespace quarvel::agent::storage {

struct StorageSchemas {
    table::TableSchema storage;
    table::TableSchema device;
    table::TableSchema processor;
    table::TableSchema disk_storage;
    table::TableSchema partition;
    table::TableSchema file_system;
};

using table::ExpectedColumn;

// Builds the six schemas and checks each; the first failure is the error.
ManagedResult<StorageSchemas> load_storage_schemas(const mib::MibRegistry& registry);

ManagedResult<void> validate_storage_schema(const table::TableSchema& schema);
ManagedResult<void> validate_partition_schema(const table::TableSchema& schema);

// The OIDs of the columns served, per table in the order of its cells (the MIB's column order),
// and the layout the group writes them in.
struct StorageColumns {
    std::array<snmp::Oid, 7> storage;
    std::array<snmp::Oid, 6> device;
    std::array<snmp::Oid, 2> processor;
    std::array<snmp::Oid, 4> disk_storage;
    std::array<snmp::Oid, 5> partition;
    std::array<snmp::Oid, 9> file_system;
    std::shared_ptr<const InstanceLayout> layout;
};

// The column OIDs of schemas load_storage_schemas checked; the layout is left for the caller.
StorageColumns storage_columns(const StorageSchemas& schemas);

} // namespace quarvel::agent::storage

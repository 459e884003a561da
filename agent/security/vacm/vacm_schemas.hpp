#pragma once

// The three VACM tables as the loaded SNMP-VIEW-BASED-ACM-MIB defines them, checked against the
// indexes and readable columns the provider serves.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "agent/framework/registry/provider.hpp"
#include "agent/framework/table/instance_layout.hpp"
#include "agent/framework/table/table_checks.hpp"
#include "agent/framework/table/table_schema.hpp"
#include "mib/registry.hpp"
#include "snmp/oid.hpp"

namespace quarvel::agent::vacm {

// Column numbers: the last arc of each readable column's OID.
namespace column {
inline constexpr std::uint32_t group_name = 3;
inline constexpr std::uint32_t security_to_group_storage = 4;
inline constexpr std::uint32_t security_to_group_status = 5;
inline constexpr std::uint32_t context_match = 4;
inline constexpr std::uint32_t read_view = 5;
inline constexpr std::uint32_t write_view = 6;
inline constexpr std::uint32_t notify_view = 7;
inline constexpr std::uint32_t access_storage = 8;
inline constexpr std::uint32_t access_status = 9;
inline constexpr std::uint32_t mask = 3;
inline constexpr std::uint32_t type = 4;
inline constexpr std::uint32_t view_storage = 5;
inline constexpr std::uint32_t view_status = 6;
} // namespace column

// One table: its schema and its readable columns in column order.
struct VacmTable {
    table::TableSchema schema;
    std::vector<table::TableColumn> readable;
};

struct VacmSchemas {
    VacmTable security_to_group;
    VacmTable access;
    VacmTable view_tree_family;
    snmp::Oid spin_lock_instance; // vacmViewSpinLock.0
    // The provider's layout, which its instances are written in.
    std::shared_ptr<const InstanceLayout> layout;
};

ManagedResult<void> validate_security_to_group_schema(const table::TableSchema& schema);
ManagedResult<void> validate_access_schema(const table::TableSchema& schema);
ManagedResult<void> validate_view_tree_family_schema(const table::TableSchema& schema);

// What the VACM provider claims.
ProviderDescriptor vacm_descriptor();

// The three schemas and the spin lock's instance, checked, and the provider's layout.
ManagedResult<VacmSchemas> load_vacm_schemas(const mib::MibRegistry& mibs);

} // namespace quarvel::agent::vacm

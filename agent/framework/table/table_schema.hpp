#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "mib/model.hpp"
#include "mib/registry.hpp"
#include "snmp/oid.hpp"

namespace quarvel::agent::table {

struct TableColumn {
    std::string name;
    std::string qualified_name; // "MODULE::column"
    snmp::Oid oid;
    mib::Syntax syntax;
    bool readable = true;
    mib::BaseSyntax base = mib::BaseSyntax::Integer;
};

// One INDEX object of a table, named as the INDEX clause writes it.
struct TableIndex {
    std::string name;
    mib::Syntax syntax;
    bool implied = false;
    mib::BaseSyntax base = mib::BaseSyntax::Integer;
};

// One index component given by a provider.
namespace index_value {
struct Integer {
    std::int32_t value = 0;
};
struct Unsigned {
    std::uint32_t value = 0;
};
struct OctetString {
    std::vector<std::uint8_t> octets;
};
struct Oid {
    std::vector<std::uint32_t> arcs;
};
struct IpAddress {
    std::array<std::uint8_t, 4> octets{};
};
} // namespace index_value
using IndexValue = std::variant<index_value::Integer, index_value::Unsigned,
                                index_value::OctetString, index_value::Oid, index_value::IpAddress>;

// A conceptual table taken from the loaded MIBs.
struct TableSchema {
    std::string module;
    std::string table;
    std::vector<TableIndex> indexes;  // INDEX-clause order
    std::vector<TableColumn> columns; // ascending by column OID

    // The table named "MODULE::table" or "table" in the loaded MIBs.
    static ManagedResult<TableSchema> from_mib(const mib::MibRegistry& registry,
                                               std::string_view name);
    // The same, with the guard (lower-cased names under construction) that stops AUGMENTS cycles.
    static ManagedResult<TableSchema> from_mib(const mib::MibRegistry& registry,
                                               std::string_view name, std::set<std::string>& guard);

    // The instance suffix that follows a column OID for these index values.
    ManagedResult<std::vector<std::uint32_t>>
    encode_index(std::span<const IndexValue> values) const;
};

// The node an INDEX entry or AUGMENTS clause of `module` refers to: the module's own, else the
// one module importing the name names, else the only one loaded.
ManagedResult<mib::MibNodeRef> resolve_referenced_node(const mib::MibRegistry& registry,
                                                       const mib::MibModule& module,
                                                       std::string_view name);

// A column of a table of module `module_name`.
ManagedResult<TableColumn> table_column(std::string_view module_name, const mib::MibNode& node);

// Whether the suffix decodes exactly into one valid value per index.
bool validate_index_suffix(std::span<const TableIndex> indexes,
                           std::span<const std::uint32_t> suffix);

// Checks one index value against its index object's base syntax and MIB syntax.
ManagedResult<void> validate_index_value(const TableIndex& index, const IndexValue& value);

// Access texts, compared on their ASCII letters and digits, lower-cased.
bool is_readable_access(std::string_view access);
bool is_writable_access(std::string_view access);

} // namespace quarvel::agent::table

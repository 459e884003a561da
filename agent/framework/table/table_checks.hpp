#pragma once

// Checks of a table's schema against the index objects and columns a read-only provider serves.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/table/table_schema.hpp"
#include "mib/model.hpp"

namespace quarvel::agent::table {

// One expected index object, column or scalar: its name and base syntax.
struct ExpectedColumn {
    std::string_view name;
    mib::BaseSyntax base;
};

// Whether `index` is the non-IMPLIED INTEGER `name` (names compared without regard to ASCII
// case).
bool is_integer_index(const TableIndex& index, std::string_view name);

// The column named `name` (without regard to ASCII case); null when there is none.
const TableColumn* find_column(const TableSchema& schema, std::string_view name);

// Every check names the schema's table and what does not fit; names are compared without regard
// to ASCII case.

// The schema has exactly the `expected` columns, each readable with its base syntax. A wrong count
// reads "{table} must contain all {expected} columns, found {found}".
ManagedResult<void> validate_columns(const TableSchema& schema,
                                     std::span<const ExpectedColumn> expected);

// The schema's readable columns are exactly the `expected` ones, in order, base syntaxes equal.
ManagedResult<void> validate_readable_columns(const TableSchema& schema,
                                              std::span<const ExpectedColumn> expected);

// The schema has one non-IMPLIED INTEGER index `index_name` and exactly the `expected` columns
// (validate_columns).
ManagedResult<void> validate_single_index_table(const TableSchema& schema,
                                                std::string_view index_name,
                                                std::span<const ExpectedColumn> expected);

// As validate_single_index_table, but a wrong count reads "{table} must contain all {expected}
// columns".
ManagedResult<void> validate_table(const TableSchema& schema, std::string_view index_name,
                                   std::span<const ExpectedColumn> expected);

// The schema has exactly the `indexes`, in order, none IMPLIED, and `total` columns, the
// `required` ones among them readable with their base syntax.
ManagedResult<void> validate_table_with_column_count(const TableSchema& schema,
                                                     std::span<const ExpectedColumn> indexes,
                                                     std::span<const ExpectedColumn> required,
                                                     std::size_t total);

// The OIDs of the `expected` columns of a schema that validate_columns accepted, in their order.
template <std::size_t N>
std::array<snmp::Oid, N> checked_column_oids(const TableSchema& schema,
                                             const std::array<ExpectedColumn, N>& expected) {
    std::array<snmp::Oid, N> oids;
    for (std::size_t i = 0; i < N; ++i) {
        oids[i] = find_column(schema, expected[i].name)->oid;
    }
    return oids;
}

} // namespace quarvel::agent::table

#pragma once

// Checks of a table's schema against the columns a read-only provider serves.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/table_schema.hpp"
#include "mib/model.hpp"

namespace quarvel::agent::table {

// One expected column: its name and base syntax.
struct ExpectedColumn {
    std::string_view name;
    mib::BaseSyntax base;
};

// Whether `index` is the non-IMPLIED INTEGER `name` (names compared without regard to ASCII
// case).
bool is_integer_index(const TableIndex& index, std::string_view name);

// The column named `name` (without regard to ASCII case); null when there is none.
const TableColumn* find_column(const TableSchema& schema, std::string_view name);

// The schema has exactly the `expected` columns, each readable with its base syntax.
ManagedResult<void> validate_columns(const TableSchema& schema,
                                     std::span<const ExpectedColumn> expected);

// The schema's readable columns are exactly the `expected` ones, in order: names compared without
// regard to ASCII case, base syntaxes equal.
ManagedResult<void> validate_readable_columns(const TableSchema& schema,
                                              std::span<const ExpectedColumn> expected);

// The schema has one non-IMPLIED INTEGER index `index_name` and exactly the `expected` columns.
ManagedResult<void> validate_single_index_table(const TableSchema& schema,
                                                std::string_view index_name,
                                                std::span<const ExpectedColumn> expected);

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

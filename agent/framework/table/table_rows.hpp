#pragma once

// Rows of one conceptual table written straight into a laid-out snapshot table: the provider's
// columns are matched to the layout once, then each row is its index suffix and its cells in the
// provider's column order. No instance OID is made.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/table/instance_layout.hpp"
#include "agent/framework/table/snapshot_table.hpp"
#include "agent/framework/table/table_schema.hpp"
#include "snmp/oid.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent {

class TableRows {
public:
    // The rows of the layout table whose columns include `columns` (column OIDs, in the order
    // the provider gives a row's cells; an empty OID drops that cell). Schema error for columns
    // of more than one table. Claimed columns the provider does not give stay empty; a cell of a
    // column the layout does not claim fails the writer's build as an undeclared instance.
    static ManagedResult<TableRows> bind(const InstanceLayout& layout,
                                         std::span<const snmp::Oid> columns);
    // bind() of the columns of `schema` named `names` (lower-case, in the order the provider
    // gives a row's cells). Every column of the schema (every readable one, with
    // `readable_only`) must be named: else "unsupported {table} column {column}".
    static ManagedResult<TableRows> named(const InstanceLayout& layout,
                                          const table::TableSchema& schema,
                                          std::span<const std::string_view> names,
                                          bool readable_only = false);

    // One row: `cells[i]` is the cell of the i-th bound column, absent where the row has none.
    void add(SnapshotTable::Writer& out, std::span<const std::uint32_t> suffix,
             std::span<std::optional<snmp::Value>> cells);
    // One row with a cell in every bound column.
    void add(SnapshotTable::Writer& out, std::span<const std::uint32_t> suffix,
             std::span<snmp::Value> cells);
    // Room in `out` for `rows` more rows of the bound table.
    void reserve(SnapshotTable::Writer& out, std::size_t rows) const;

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    struct Unclaimed {
        std::size_t position;
        snmp::Oid column;
    };

    TableRows(std::optional<std::size_t> table, std::vector<std::size_t> slots,
              std::vector<Unclaimed> unclaimed)
        : table_(table), slots_(std::move(slots)), row_(slots_.size()),
          unclaimed_(std::move(unclaimed)) {}

    template <typename Cells>
    void write(SnapshotTable::Writer& out, std::span<const std::uint32_t> suffix, Cells cells);

    std::optional<std::size_t> table_;
    // Per layout column: the position of its cell in a row given to add(), or kNone.
    std::vector<std::size_t> slots_;
    std::vector<std::optional<snmp::Value>> row_;
    std::vector<Unclaimed> unclaimed_;
};

// The claim of the scalar `object`; schema error when the layout does not claim it.
ManagedResult<std::size_t> scalar_claim(const InstanceLayout& layout, const snmp::Oid& object);

} // namespace quarvel::agent

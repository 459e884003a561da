#pragma once

// The instances of one network section: instance OID -> value, in OID order, each OID once; and
// the row writer the builders share.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/table_schema.hpp"
#include "snmp/oid.hpp"
#include "snmp/value.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::mib2 {

// Sorted by OID, no OID twice.
using NetworkInstances = std::vector<std::pair<snmp::Oid, snmp::Value>>;

// RegistrationConflict "duplicate network instance {}": `oid` came twice.
ManagedObjectError duplicate_instance(const snmp::Oid& oid);

// Gathers a section's instances; finish() sorts them once unless they came in OID order.
class InstanceCollector {
public:
    void reserve(std::size_t count) { entries_.reserve(count); }
    void add(snmp::Oid oid, snmp::Value value) {
        entries_.emplace_back(std::move(oid), std::move(value));
    }
    // The sorted instances; duplicate_instance when an OID came twice.
    ManagedResult<NetworkInstances> finish() &&;

private:
    NetworkInstances entries_;
};

// A table's columns matched once against a builder's fixed list of lower-case column names:
// each schema column (in schema order) with the position of its value in a row's values.
class TableWriter {
public:
    // Fails with "unsupported {table} column {column}" for a column not in `names`; passes over
    // columns that are not readable when `readable_only`.
    static ManagedResult<TableWriter> create(const table::TableSchema& schema,
                                             std::span<const std::string_view> names,
                                             bool readable_only = false);

    // Adds one row: `values` in the order of `names`.
    ManagedResult<void> add_row(InstanceCollector& out, std::span<const table::IndexValue> index,
                                std::span<const snmp::Value> values) const;

    // Adds `rows` column by column, so rows in index order come out in OID order. `row_of(row)`
    // gives a row's index and its values in the order of `names`.
    template <class Rows, class RowOf>
    ManagedResult<void> add_rows(InstanceCollector& out, const Rows& rows, RowOf row_of) const {
        // Each row is made once: its index suffix and values are kept for the column passes.
        using Values = decltype(row_of(*std::begin(rows)).second);
        std::vector<std::pair<std::vector<std::uint32_t>, Values>> made;
        made.reserve(std::size(rows));
        for (const auto& row : rows) {
            auto [index, values] = row_of(row);
            QUARVEL_TRY_ASSIGN(auto suffix, schema_->encode_index(index));
            made.emplace_back(std::move(suffix), std::move(values));
        }
        for (const auto& column : columns_) {
            for (auto& [suffix, values] : made) {
                auto oid = column.oid;
                oid.append(suffix);
                out.add(std::move(oid), std::move(values[column.value]));
            }
        }
        return {};
    }

private:
    struct Column {
        snmp::Oid oid;
        std::size_t value = 0;
    };

    TableWriter(const table::TableSchema& schema, std::vector<Column> columns)
        : schema_(&schema), columns_(std::move(columns)) {}

    const table::TableSchema* schema_;
    std::vector<Column> columns_;
};

} // namespace quarvel::agent::mib2

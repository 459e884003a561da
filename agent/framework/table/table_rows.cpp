/*
 * Matches a provider's column OIDs to one table of an InstanceLayout once, then writes each row
 * into a SnapshotTable::Writer without building instance OIDs. bind() records, for each layout
 * column, which position of the provider's row carries its cell, and sets aside the columns the
 * layout does not claim; named() first turns schema column names into those OIDs. add() then moves
 * cells out of the caller's row: unclaimed cells go in as single instances, and the rest fill a
 * reused row buffer handed to add_row().
 */
#include "agent/framework/table/table_rows.hpp"

#include <fmt/format.h>

#include "snmp/text.hpp"

namespace quarvel::agent {
namespace {

ManagedObjectError unclaimed(const snmp::Oid& object) {
    return ManagedObjectError::schema(fmt::format("object {} is not claimed", object));
}

} // namespace

ManagedResult<TableRows> TableRows::bind(const InstanceLayout& layout,
                                         std::span<const snmp::Oid> columns) {
    // table stays empty until the first claimed column; if every column is empty or unclaimed, the
    // object has no table and writes only unclaimed cells.
    std::optional<std::size_t> table;
    std::vector<std::size_t> slots;
    std::vector<Unclaimed> unclaimed;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].empty()) {
            continue;
        }
        const auto claim = layout.find(columns[i]);
        if (!claim) {
            unclaimed.push_back({i, columns[i]});
            continue;
        }
        // A scalar claim, or a claim in a different table from the first claimed column, fails the
        // whole bind.
        if (layout.table_of(*claim) == InstanceLayout::kScalar ||
            (table && layout.table_of(*claim) != *table)) {
            return std::unexpected(ManagedObjectError::schema(
                fmt::format("column {} is not in the table of the others", columns[i])));
        }
        if (!table) {
            table = layout.table_of(*claim);
            // slots is sized by the layout's column count, not the provider's; layout columns that
            // no provider cell fills keep kNone.
            slots.assign(layout.columns(*table).size(), kNone);
        }
        const auto in_table = layout.columns(*table);
        // Example: layout table columns {B, X, A} and provider columns {A, B} give slots {1,
        // kNone, 0}. If the same column is given twice, the later position wins.
        slots[static_cast<std::size_t>(std::ranges::find(in_table, *claim) - in_table.begin())] = i;
    }
    return TableRows(table, std::move(slots), std::move(unclaimed));
}

ManagedResult<TableRows> TableRows::named(const InstanceLayout& layout,
                                          const table::TableSchema& schema,
                                          std::span<const std::string_view> names,
                                          bool readable_only) {
    // Every position starts as an empty OID, so a name that matches no schema column leaves a cell
    // that bind() drops.
    std::vector<snmp::Oid> columns(names.size());
    for (const auto& column : schema.columns) {
        if (readable_only && !column.readable) {
            continue;
        }
        // Schema names are lower-cased before comparing, so `names` must already be lower-case to
        // match.
        const auto found = std::ranges::find(names, snmp::lower_ascii(column.name));
        if (found == names.end()) {
            return std::unexpected(ManagedObjectError::schema(
                fmt::format("unsupported {} column {}", schema.table, column.name)));
        }
        columns[static_cast<std::size_t>(found - names.begin())] = column.oid;
    }
    return bind(layout, columns);
}

template <typename Cells>
void TableRows::write(SnapshotTable::Writer& out, std::span<const std::uint32_t> suffix,
                      Cells cells) {
    // Each unclaimed cell is added under its own column OID plus the suffix, and only when it is
    // present.
    for (const auto& column : unclaimed_) {
        if (auto& cell = cells(column.position)) {
            out.add(column.column.appended(suffix), std::move(*cell));
        }
    }
    if (!table_) {
        return;
    }
    // row_ is reused across rows, so columns without a slot are reset every time; otherwise a
    // previous row's cells would carry into this one.
    for (std::size_t column = 0; column < slots_.size(); ++column) {
        if (slots_[column] == kNone) {
            row_[column].reset();
        } else {
            row_[column] = std::move(cells(slots_[column]));
        }
    }
    out.add_row(*table_, suffix, row_);
}

void TableRows::add(SnapshotTable::Writer& out, std::span<const std::uint32_t> suffix,
                    std::span<std::optional<snmp::Value>> cells) {
    // The lambda hands write() references into the caller's span, so the cells are moved out of
    // it.
    write(out, suffix, [&](std::size_t i) -> std::optional<snmp::Value>& { return cells[i]; });
}

void TableRows::add(SnapshotTable::Writer& out, std::span<const std::uint32_t> suffix,
                    std::span<snmp::Value> cells) {
    // One shared optional serves every cell: write() consumes each returned reference, moving from
    // it, before asking for the next cell, so overwriting `taken` loses nothing. Because taken is
    // always engaged, every unclaimed cell is written.
    std::optional<snmp::Value> taken;
    write(out, suffix, [&](std::size_t i) -> std::optional<snmp::Value>& {
        taken = std::move(cells[i]);
        return taken;
    });
}

void TableRows::reserve(SnapshotTable::Writer& out, std::size_t rows) const {
    // Without a bound table there are no rows to reserve room for.
    if (table_) {
        out.reserve_rows(*table_, rows);
    }
}

ManagedResult<std::size_t> scalar_claim(const InstanceLayout& layout, const snmp::Oid& object) {
    const auto claim = layout.find(object);
    // A claim that belongs to a table is refused as unclaimed, just like an object the layout does
    // not know.
    if (!claim || layout.table_of(*claim) != InstanceLayout::kScalar) {
        return std::unexpected(unclaimed(object));
    }
    return *claim;
}

} // namespace quarvel::agent

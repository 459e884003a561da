/*
 * Maps the column OIDs a provider writes onto one table of an InstanceLayout, so rows given in the
 * provider's own column order land in a SnapshotTable writer in the layout's order. bind must
 * succeed before add is used. scalar_claim does the matching lookup for a single scalar object.
 */
#include "agent/framework/table_rows.hpp"

#include <fmt/format.h>

namespace quarvel::agent {
namespace {

ManagedObjectError unclaimed(const snmp::Oid& object) {
    return ManagedObjectError::schema(fmt::format("object {} is not claimed", object));
}

} // namespace

ManagedResult<TableRows> TableRows::bind(const InstanceLayout& layout,
                                         std::span<const snmp::Oid> columns) {
    std::optional<std::size_t> table;
    std::vector<std::size_t> slots;
    // Every OID must be claimed as a table column of the same table as the first one. The first
    // OID fixes the table and sizes slots to that table's columns, all kNone.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto claim = layout.find(columns[i]);
        if (!claim || layout.table_of(*claim) == InstanceLayout::kScalar ||
            (table && layout.table_of(*claim) != *table)) {
            return std::unexpected(unclaimed(columns[i]));
        }
        if (!table) {
            table = layout.table_of(*claim);
            slots.assign(layout.columns(*table).size(), kNone);
        }
        const auto in_table = layout.columns(*table);
        // slots maps each layout column to the caller's position. For table columns A, B, C and
        // columns {C, A}, slots becomes {1, kNone, 0}.
        slots[static_cast<std::size_t>(std::ranges::find(in_table, *claim) - in_table.begin())] = i;
    }
    // An empty column list binds no table and is refused.
    if (!table) {
        return std::unexpected(ManagedObjectError::schema("no columns to write"));
    }
    return TableRows(*table, std::move(slots));
}

void TableRows::add(SnapshotTable::Writer& out, std::span<const std::uint32_t> suffix,
                    std::span<std::optional<snmp::Value>> cells) {
    // Cells are moved out of the caller's span. Columns not bound become empty, and since row_ is
    // reused across calls, every slot is rewritten each time.
    for (std::size_t column = 0; column < slots_.size(); ++column) {
        row_[column] = slots_[column] == kNone ? std::nullopt : std::move(cells[slots_[column]]);
    }
    out.add_row(table_, suffix, row_);
}

void TableRows::add(SnapshotTable::Writer& out, std::span<const std::uint32_t> suffix,
                    std::span<snmp::Value> cells) {
    for (std::size_t column = 0; column < slots_.size(); ++column) {
        if (slots_[column] == kNone) {
            row_[column].reset();
        } else {
            row_[column] = std::move(cells[slots_[column]]);
        }
    }
    out.add_row(table_, suffix, row_);
}

// Unknown objects and table columns give the same "not claimed" error.
ManagedResult<std::size_t> scalar_claim(const InstanceLayout& layout, const snmp::Oid& object) {
    const auto claim = layout.find(object);
    if (!claim || layout.table_of(*claim) != InstanceLayout::kScalar) {
        return std::unexpected(unclaimed(object));
    }
    return *claim;
}

} // namespace quarvel::agent

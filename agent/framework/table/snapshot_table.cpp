/*
 * Stores one provider's instances in an InstanceLayout as shared, immutable pieces: one Rows of
 * index suffixes per conceptual table, and one Object per claim naming its rows and, when kept,
 * their values. A Writer collects suffixes into per-table arc buffers; build() sorts them, removes
 * repeats, checks them against the claims' indexes and packs them. combined() joins tables of one
 * layout by sharing or merging these pieces, and cut_to() trims the largest tables down to a cell
 * limit. Cells are numbered by claim, then by row, which follows instance OID order.
 */
#include "agent/framework/table/snapshot_table.hpp"

#include <algorithm>
#include <cassert>
#include <functional>
#include <numeric>

#include <fmt/format.h>

#include "support/expected.hpp"

namespace quarvel::agent {
namespace {

using Arcs = std::span<const std::uint32_t>;

// The only suffix a scalar instance may have.
constexpr std::uint32_t kScalarArc[] = {0};

bool arcs_less(Arcs a, Arcs b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

bool arcs_equal(Arcs a, Arcs b) {
    return std::ranges::equal(a, b);
}

ManagedObjectError undeclared(const snmp::Oid& oid) {
    return ManagedObjectError::schema(fmt::format("undeclared or invalid instance OID {}", oid));
}

// Frees the storage of `items`.
template <class T>
void release(std::vector<T>& items) {
    // Swapping with an empty vector gives up the capacity, which clear() would keep.
    std::vector<T>().swap(items);
}

snmp::Oid joined(const snmp::Oid& object, Arcs suffix) {
    snmp::Oid oid;
    oid.reserve(object.size() + suffix.size());
    oid.append(object.arcs());
    oid.append(suffix);
    return oid;
}

} // namespace

std::optional<SnapshotTable>
SnapshotTable::in_layout(SnapshotTable table, std::shared_ptr<const InstanceLayout> layout) {
    // A default-constructed table has no layout: it takes this one, with empty storage for every
    // table and claim.
    if (!table.layout_) {
        // The default table, empty in any layout.
        table.layout_ = std::move(layout);
        table.clear_storage();
        return table;
    }
    // Rebinding is allowed to the same layout object or to one that claims the same objects alike,
    // so the storage indexed by claim and table still lines up.
    if (table.layout_ != layout && !table.layout_->same_claims(*layout)) {
        return std::nullopt;
    }
    table.layout_ = std::move(layout);
    return table;
}

ManagedResult<SnapshotTable> SnapshotTable::listed(std::span<const snmp::Oid> oids,
                                                   std::shared_ptr<const InstanceLayout> layout) {
    // Without values and with repeats refused, the table records only which OIDs exist, and
    // value() returns null for each of them.
    Writer writer(std::move(layout), false);
    for (const auto& oid : oids) {
        writer.add(oid);
    }
    return std::move(writer).build(true);
}

ManagedResult<SnapshotTable> SnapshotTable::combined(std::shared_ptr<const InstanceLayout> layout,
                                                     std::span<const SnapshotTable* const> parts) {
    SnapshotTable out;
    out.layout_ = std::move(layout);
    // `out` starts with shared empty storage, so any object that is never filled keeps count 0.
    out.clear_storage();
    const auto& shared = *out.layout_;
    const auto claims = shared.claims();
    // The parts holding rows of each conceptual table, in the order given.
    std::vector<std::vector<const SnapshotTable*>> owners(shared.table_count());
    for (const auto* part : parts) {
        // Every part must share this layout pointer itself, not merely equal claims.
        assert(part->layout_ == out.layout_);
        for (std::size_t claim = 0; claim < claims.size(); ++claim) {
            const auto& object = part->objects_[claim];
            if (object->count == 0) {
                continue;
            }
            const auto table = shared.table_of(claim);
            // A scalar has one instance, so a second part holding it is a conflict, named by that
            // part's instance OID.
            if (table == InstanceLayout::kScalar) {
                if (out.objects_[claim]->count != 0) {
                    return std::unexpected(ManagedObjectError::registration_conflict(fmt::format(
                        "duplicate instance OID {}", part->oid_at(part->firsts_[claim]))));
                }
                out.objects_[claim] = object;
                continue;
            }
            // A part enters a table's owner list once, however many of that table's columns it
            // fills.
            if (std::ranges::find(owners[table], part) == owners[table].end()) {
                owners[table].push_back(part);
            }
        }
    }
    for (std::size_t table = 0; table < owners.size(); ++table) {
        const auto& from = owners[table];
        // A table held by a single part reuses that part's Rows and column Objects by pointer;
        // only tables split across parts are merged and copied.
        if (from.size() == 1) {
            out.tables_[table] = from.front()->tables_[table];
            for (const auto claim : shared.columns(table)) {
                out.objects_[claim] = from.front()->objects_[claim];
            }
        } else if (from.size() > 1) {
            QUARVEL_TRY(out.merge_rows(table, from));
        }
    }
    // Positions are recomputed because the objects changed.
    out.number_cells();
    return out;
}

// Merges one table's sorted rows from several parts. Each step takes the smallest next suffix, and
// a suffix held by two parts is refused. The Rows and each column's cells are then rebuilt in
// merged order. Example: rows {1},{3} in part 0 and {2} in part 1 merge to {1},{2},{3}, with order
// (0,0),(1,0),(0,1).
ManagedResult<void> SnapshotTable::merge_rows(std::size_t table,
                                              std::span<const SnapshotTable* const> parts) {
    const auto rows_of = [&](std::size_t part) -> const Rows& {
        return *parts[part]->tables_[table];
    };
    // The merged rows in suffix order, each as its part and its row there.
    std::vector<std::pair<std::size_t, std::size_t>> order;
    // This is the exact total, since any repeat ends the merge with an error.
    std::size_t count = 0;
    for (std::size_t part = 0; part < parts.size(); ++part) {
        count += rows_of(part).count;
    }
    order.reserve(count);
    std::vector<std::size_t> next(parts.size(), 0);
    for (;;) {
        std::optional<std::size_t> first;
        for (std::size_t part = 0; part < parts.size(); ++part) {
            if (next[part] == rows_of(part).count) {
                continue;
            }
            const auto suffix = rows_of(part).suffix(next[part]);
            // A tie with the current smallest is a repeat, and any other suffix not below it
            // waits; a repeat between parts surfaces once its suffix is the smallest left.
            if (first) {
                const auto best = rows_of(*first).suffix(next[*first]);
                if (arcs_equal(suffix, best)) {
                    const auto column = layout_->columns(table).front();
                    return std::unexpected(ManagedObjectError::registration_conflict(
                        fmt::format("duplicate instance OID {}",
                                    joined(layout_->claims()[column].oid, suffix))));
                }
                if (!arcs_less(suffix, best)) {
                    continue;
                }
            }
            first = part;
        }
        // Every part is exhausted.
        if (!first) {
            break;
        }
        order.emplace_back(*first, next[*first]++);
    }
    Rows rows;
    rows.count = order.size();
    // The width is the first merged row's length; `fixed` below decides whether offsets are
    // needed.
    rows.width = rows_of(order.front().first).suffix(order.front().second).size();
    std::size_t arcs = 0;
    for (std::size_t part = 0; part < parts.size(); ++part) {
        arcs += rows_of(part).arcs.size();
    }
    rows.arcs.reserve(arcs);
    // Offsets are kept only when row lengths differ, as build() does.
    const bool fixed = std::ranges::all_of(order, [&](const auto& at) {
        return rows_of(at.first).suffix(at.second).size() == rows.width;
    });
    for (const auto& [part, row] : order) {
        if (!fixed) {
            rows.offsets.push_back(static_cast<std::uint32_t>(rows.arcs.size()));
        }
        const auto suffix = rows_of(part).suffix(row);
        rows.arcs.insert(rows.arcs.end(), suffix.begin(), suffix.end());
    }
    if (!fixed) {
        rows.offsets.push_back(static_cast<std::uint32_t>(rows.arcs.size()));
    }
    tables_[table] = std::make_shared<const Rows>(std::move(rows));
    // Each column's cells, taken from its parts in the merged row order.
    for (const auto claim : layout_->columns(table)) {
        Object object;
        object.rows.reserve(order.size());
        object.values.reserve(order.size());
        // One cursor per part walks that part's cells of this column, which ascend with its rows.
        std::vector<std::size_t> cell(parts.size(), 0);
        for (std::size_t merged = 0; merged < order.size(); ++merged) {
            const auto [part, row] = order[merged];
            const auto& from = *parts[part]->objects_[claim];
            auto& at = cell[part];
            // When the part has no cell of this column on this row, the merged column has no cell
            // there either.
            if (at == from.count || from.row(at) != row) {
                continue;
            }
            object.rows.push_back(static_cast<std::uint32_t>(merged));
            if (!from.values.empty()) {
                // Values are copied, because the parts' objects stay shared and unchanged.
                object.values.push_back(from.values[at]);
            }
            ++at;
        }
        object.count = object.rows.size();
        // A column with a cell on every merged row drops its row list, as build() does.
        object.every_row = object.count == order.size();
        if (object.every_row) {
            release(object.rows);
        }
        objects_[claim] = std::make_shared<const Object>(std::move(object));
    }
    return {};
}

// ---- Reads ----------------------------------------------------------------------------------

const snmp::Value* SnapshotTable::find(const snmp::Oid& oid) const {
    const auto cell = locate(oid.arcs());
    return cell ? value(*cell) : nullptr;
}

const snmp::Value* SnapshotTable::find(const snmp::Oid& oid, std::size_t hint) const {
    // The hint is a cell position; it is used only when the claim's OID followed by that cell's
    // suffix equals `oid` exactly.
    if (const auto cell = cell_at(hint)) {
        const auto& object = layout_->claims()[cell->claim].oid;
        const auto arcs = oid.arcs();
        if (arcs.size() > object.size() && arcs_equal(arcs.first(object.size()), object.arcs()) &&
            arcs_equal(arcs.subspan(object.size()), suffix(*cell))) {
            return value(*cell);
        }
    }
    return find(oid);
}

std::optional<SnapshotTable::Cell> SnapshotTable::locate(Arcs arcs) const {
    // A default table has no layout and holds nothing.
    if (!layout_) {
        return std::nullopt;
    }
    const auto claim = layout_->claim_over(arcs);
    if (!claim) {
        return std::nullopt;
    }
    // The suffix is whatever follows the claim's OID within `arcs`.
    const auto cell = find_cell(*claim, arcs.subspan(layout_->claims()[*claim].oid.size()));
    return cell ? std::optional(Cell{*claim, *cell}) : std::nullopt;
}

Arcs SnapshotTable::suffix(Cell cell) const {
    const auto table = layout_->table_of(cell.claim);
    if (table == InstanceLayout::kScalar) {
        return kScalarArc;
    }
    return tables_[table]->suffix(objects_[cell.claim]->row(cell.cell));
}

const snmp::Value* SnapshotTable::value(Cell cell) const {
    // A table built without values, such as a listed one, answers every found cell with null.
    return has_values_ ? &objects_[cell.claim]->values[cell.cell] : nullptr;
}

std::optional<std::size_t> SnapshotTable::find_cell(std::size_t claim, Arcs suffix) const {
    const auto& object = *objects_[claim];
    const auto table = layout_->table_of(claim);
    if (table == InstanceLayout::kScalar) {
        // A scalar's single cell is cell 0 of its object, and its suffix must be exactly {0}.
        return object.count == 1 && arcs_equal(suffix, kScalarArc) ? std::optional<std::size_t>(0)
                                                                   : std::nullopt;
    }
    const auto& rows = *tables_[table];
    // Lower bound, then an exact check, because the suffix must be an existing row.
    const auto row = rows.bound(suffix, false);
    if (row == rows.count || !arcs_equal(rows.suffix(row), suffix)) {
        return std::nullopt;
    }
    // With a cell on every row, the row index is the cell index; otherwise the cell is the row's
    // place in the object's sorted row list.
    if (object.every_row) {
        return row;
    }
    const auto it = std::ranges::lower_bound(object.rows, row);
    if (it == object.rows.end() || *it != row) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - object.rows.begin());
}

// Returns the index within `claim` of its first cell whose suffix comes after `suffix`.
// bound(suffix, true) gives the first row above it, and cells_before counts the claim's cells on
// earlier rows. For a scalar, any suffix below {0}, such as the empty one, puts its one cell
// after.
std::size_t SnapshotTable::first_after(std::size_t claim, Arcs suffix) const {
    const auto& object = *objects_[claim];
    const auto table = layout_->table_of(claim);
    if (table == InstanceLayout::kScalar) {
        return arcs_less(suffix, kScalarArc) ? 0 : object.count;
    }
    return object.cells_before(tables_[table]->bound(suffix, true));
}

bool SnapshotTable::holds_exactly(std::span<const snmp::Oid> oids) const {
    // Returns true only when `oids` lists every cell, in position order, with nothing extra.
    if (oids.size() != size_) {
        return false;
    }
    auto next = oids.begin();
    for (std::size_t claim = 0; claim < objects_.size(); ++claim) {
        const auto object = layout_->claims()[claim].oid.arcs();
        for (std::size_t cell = 0; cell < objects_[claim]->count; ++cell, ++next) {
            const auto arcs = next->arcs();
            // Each OID must be the claim's OID followed by exactly that cell's suffix.
            if (arcs.size() <= object.size() || !arcs_equal(arcs.first(object.size()), object) ||
                !arcs_equal(arcs.subspan(object.size()), suffix({claim, cell}))) {
                return false;
            }
        }
    }
    return true;
}

std::optional<SnapshotTable::Cell> SnapshotTable::cell_at(std::size_t position) const {
    // Positions run from 0 to size_ - 1 across all claims.
    if (position >= size_) {
        return std::nullopt;
    }
    // The last object starting at or before `position` holds it: empty objects start where the
    // next one does.
    const auto it = std::ranges::upper_bound(firsts_, position);
    // Example: with firsts_ {0,2,2,5} and size_ 7, position 2 first finds 5 above it, so it maps
    // to claim 2, cell 0; claim 1 is empty.
    const auto claim = static_cast<std::size_t>(std::prev(it) - firsts_.begin());
    return Cell{claim, position - firsts_[claim]};
}

snmp::Oid SnapshotTable::oid_at(std::size_t position) const {
    // `position` must be below size_, because cell_at's result is dereferenced without a check.
    const auto cell = *cell_at(position);
    return joined(layout_->claims()[cell.claim].oid, suffix(cell));
}

void SnapshotTable::number_cells() {
    // firsts_[claim] counts the cells of earlier claims and size_ is the total; counts {2,0,3,2}
    // give firsts_ {0,2,2,5} and size_ 7.
    size_ = 0;
    firsts_.resize(objects_.size());
    for (std::size_t claim = 0; claim < objects_.size(); ++claim) {
        firsts_[claim] = size_;
        size_ += objects_[claim]->count;
    }
}

void SnapshotTable::clear_storage() {
    // Every empty table and claim shares one static empty Rows and Object; this needs layout_ to
    // be set already.
    static const auto no_rows = std::make_shared<const Rows>();
    static const auto no_cells = std::make_shared<const Object>();
    tables_.assign(layout_->table_count(), no_rows);
    objects_.assign(layout_->claims().size(), no_cells);
    firsts_.assign(objects_.size(), 0);
    size_ = 0;
}

// ---- Rows and objects -----------------------------------------------------------------------

Arcs SnapshotTable::Rows::suffix(std::size_t row) const {
    // At a fixed width, row r is arcs[r*width, r*width+width), so with width 2 row 3 is arcs 6 and
    // 7; otherwise offsets holds count+1 entries and row r spans offsets[r] to offsets[r+1].
    if (offsets.empty()) {
        return Arcs(arcs).subspan(row * width, width);
    }
    return Arcs(arcs).subspan(offsets[row], offsets[row + 1] - offsets[row]);
}

// With after false, returns the first row not below `key` (a lower bound); with after true, the
// first row above it (an upper bound). Rows are in ascending suffix order.
std::size_t SnapshotTable::Rows::bound(Arcs key, bool after) const {
    std::size_t low = 0;
    std::size_t high = count;
    while (low < high) {
        const auto middle = low + (high - low) / 2;
        const auto row = suffix(middle);
        if (after ? !arcs_less(key, row) : arcs_less(row, key)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

SnapshotTable::Rows SnapshotTable::Rows::truncated(std::size_t kept) const {
    Rows out;
    out.width = width;
    out.count = kept;
    // The arcs of the first `kept` rows end at kept*width or at offsets[kept]; offsets keeps
    // kept+1 entries so the last kept row still has its end.
    const auto end = offsets.empty() ? kept * width : offsets[kept];
    out.arcs.assign(arcs.begin(), arcs.begin() + static_cast<std::ptrdiff_t>(end));
    if (!offsets.empty()) {
        out.offsets.assign(offsets.begin(),
                           offsets.begin() + static_cast<std::ptrdiff_t>(kept + 1));
    }
    return out;
}

std::size_t SnapshotTable::Object::cells_before(std::size_t row) const {
    if (every_row) {
        // With every row filled, the cells before row r number r, capped at count.
        return std::min(row, count);
    }
    return static_cast<std::size_t>(std::ranges::lower_bound(rows, row) - rows.begin());
}

// Keeps the cells on rows below kept_rows; every_row stays true, since the truncated Rows keeps
// the same number of rows.
SnapshotTable::Object SnapshotTable::Object::truncated(std::size_t kept_rows) const {
    Object out;
    out.every_row = every_row;
    out.count = cells_before(kept_rows);
    const auto kept = static_cast<std::ptrdiff_t>(out.count);
    if (!every_row) {
        out.rows.assign(rows.begin(), rows.begin() + kept);
    }
    if (!values.empty()) {
        out.values.assign(values.begin(), values.begin() + kept);
    }
    return out;
}

// ---- Cuts -----------------------------------------------------------------------------------

bool SnapshotTable::cut_to(std::size_t limit) {
    // Trims the table to at most `limit` cells by cutting trailing rows, largest tables first.
    // Scalars are never cut, so when they alone exceed `limit` nothing changes and false is
    // returned. Each cut table is recorded in cuts_ with its cell count before and after, and the
    // limit.
    if (size_ <= limit) {
        return true;
    }
    std::size_t scalars = 0;
    std::vector<std::size_t> sizes(tables_.size(), 0);
    for (std::size_t claim = 0; claim < objects_.size(); ++claim) {
        const auto table = layout_->table_of(claim);
        (table == InstanceLayout::kScalar ? scalars : sizes[table]) += objects_[claim]->count;
    }
    if (scalars > limit) {
        return false;
    }
    const auto cells_in_rows = [&](std::size_t table, std::size_t rows) {
        std::size_t cells = 0;
        for (const auto claim : layout_->columns(table)) {
            cells += objects_[claim]->cells_before(rows);
        }
        return cells;
    };
    std::vector<std::size_t> order(tables_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Largest tables first; the sort is stable, so tables of equal size keep their table order.
    std::ranges::stable_sort(order, std::greater{}, [&](std::size_t t) { return sizes[t]; });
    auto excess = size_ - limit;
    for (const auto table : order) {
        if (excess == 0) {
            break;
        }
        // Cut this table down to `target` cells, or to nothing when it is no larger than the
        // remaining excess.
        const auto target = sizes[table] > excess ? sizes[table] - excess : 0;
        // The most rows whose cells fit in `target`.
        std::size_t low = 0;
        std::size_t high = tables_[table]->count;
        while (low < high) {
            // Rounding the middle up lets `low = middle` always advance; `low` ends at the most
            // rows that fit in `target`.
            const auto middle = high - (high - low) / 2;
            if (cells_in_rows(table, middle) <= target) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        const auto kept = cells_in_rows(table, low);
        tables_[table] = std::make_shared<const Rows>(tables_[table]->truncated(low));
        for (const auto claim : layout_->columns(table)) {
            objects_[claim] = std::make_shared<const Object>(objects_[claim]->truncated(low));
        }
        // Example: limit 10, 2 scalar cells, table A with 3 full rows over 3 columns (9 cells) and
        // table B with 4 cells gives excess 5; A's target is 4, so it keeps 1 row (3 cells),
        // excess drops by min(5, 6) to 0, and 9 cells remain.
        excess -= std::min(excess, sizes[table] - kept);
        cuts_.push_back({table, sizes[table], kept, limit});
    }
    // Positions shift after a cut, so firsts_ and size_ are recomputed.
    number_cells();
    return true;
}

// ---- Writer ---------------------------------------------------------------------------------

SnapshotTable::Writer::Writer(std::shared_ptr<const InstanceLayout> layout, bool with_values)
    : layout_(std::move(layout)), with_values_(with_values), arcs_(layout_->table_count() + 1),
      pending_(layout_->claims().size()), rows_(layout_->table_count()) {}

// Each table has its own arc buffer, and all scalars share the extra last buffer at index
// table_count().
std::vector<std::uint32_t>& SnapshotTable::Writer::arcs_of(std::size_t claim) {
    const auto table = layout_->table_of(claim);
    return arcs_[table == InstanceLayout::kScalar ? layout_->table_count() : table];
}

SnapshotTable::Writer::Ref SnapshotTable::Writer::store(std::size_t claim, Arcs suffix) {
    auto& arcs = arcs_of(claim);
    // A Ref is the suffix's offset and length in that buffer, both narrowed to 32 bits.
    const Ref ref{static_cast<std::uint32_t>(arcs.size()),
                  static_cast<std::uint32_t>(suffix.size())};
    arcs.insert(arcs.end(), suffix.begin(), suffix.end());
    return ref;
}

void SnapshotTable::Writer::add_ref(std::size_t claim, Ref ref, std::optional<snmp::Value> value) {
    auto& pending = pending_[claim];
    pending.refs.push_back(ref);
    if (with_values_) {
        // When values are kept, every ref gets a value slot, with a default-constructed Value for
        // a missing one, so refs and values stay index-aligned.
        pending.values.push_back(value ? std::move(*value) : snmp::Value());
    }
}

void SnapshotTable::Writer::add(std::size_t claim, Arcs suffix, snmp::Value value) {
    add_ref(claim, store(claim, suffix), std::move(value));
}

void SnapshotTable::Writer::add_row(std::size_t table, Arcs suffix,
                                    std::span<std::optional<snmp::Value>> cells) {
    const auto columns = layout_->columns(table);
    assert(cells.size() == columns.size());
    // The row's suffix is stored once and every given cell points at that same offset, which is
    // how drop_repeated_rows finds a row's cells.
    const auto ref = store(columns.front(), suffix);
    rows_[table].push_back(ref);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // An absent cell leaves no ref, so a row whose cells are all absent never reaches the
        // built table.
        if (cells[i]) {
            add_ref(columns[i], ref, std::move(cells[i]));
        }
    }
}

// Growing capacity by exactly the rows to come lets build() keep a values vector that fills it
// without copying.
void SnapshotTable::Writer::reserve_rows(std::size_t table, std::size_t rows) {
    rows_[table].reserve(rows_[table].size() + rows);
    for (const auto claim : layout_->columns(table)) {
        auto& pending = pending_[claim];
        pending.refs.reserve(pending.refs.size() + rows);
        if (with_values_) {
            pending.values.reserve(pending.values.size() + rows);
        }
    }
}

std::optional<std::size_t> SnapshotTable::Writer::claim_of(const snmp::Oid& oid) {
    const auto claim = layout_->claim_over(oid.arcs());
    // An OID with no claim over it, or equal to a claim with no suffix, is undeclared; only the
    // first one is kept, and build() fails with it.
    if (!claim || layout_->claims()[*claim].oid.size() == oid.size()) {
        if (!undeclared_) {
            undeclared_ = oid;
        }
        return std::nullopt;
    }
    return claim;
}

void SnapshotTable::Writer::add(const snmp::Oid& oid, snmp::Value value) {
    if (const auto claim = claim_of(oid)) {
        add(*claim, oid.arcs().subspan(layout_->claims()[*claim].oid.size()), std::move(value));
    }
}

void SnapshotTable::Writer::add(const snmp::Oid& oid) {
    if (const auto claim = claim_of(oid)) {
        add_ref(*claim, store(*claim, oid.arcs().subspan(layout_->claims()[*claim].oid.size())),
                std::nullopt);
    }
}

// Drops later repeats of rows added through add_row. rows_ is sorted by suffix, each row equal to
// the one before it has its offset dropped, and every column's refs at those offsets go too, with
// their values. Repeats dropped here never reach build()'s refusal of repeats.
void SnapshotTable::Writer::drop_repeated_rows(std::size_t table) {
    auto& rows = rows_[table];
    const auto& arcs = arcs_[table];
    const auto suffix_of = [&](const Ref& ref) {
        return Arcs(arcs).subspan(ref.offset, ref.length);
    };
    if (!std::ranges::is_sorted(rows, arcs_less, suffix_of)) {
        std::ranges::stable_sort(rows, arcs_less, suffix_of);
    }
    std::vector<std::uint32_t> dropped;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (arcs_equal(suffix_of(rows[i - 1]), suffix_of(rows[i]))) {
            // Stable: the first of a run was added first.
            dropped.push_back(rows[i].offset);
        }
    }
    if (dropped.empty()) {
        return;
    }
    // Sorted so that each ref can be checked with a binary search.
    std::ranges::sort(dropped);
    for (const auto claim : layout_->columns(table)) {
        auto& pending = pending_[claim];
        std::size_t kept = 0;
        for (std::size_t i = 0; i < pending.refs.size(); ++i) {
            if (std::ranges::binary_search(dropped, pending.refs[i].offset)) {
                continue;
            }
            pending.refs[kept] = pending.refs[i];
            if (with_values_) {
                pending.values[kept] = std::move(pending.values[i]);
            }
            ++kept;
        }
        pending.refs.resize(kept);
        if (with_values_) {
            pending.values.resize(kept);
        }
    }
}

ManagedResult<SnapshotTable> SnapshotTable::Writer::build(bool refuse_repeats) && {
    // The first undeclared OID fails the whole build before any other work.
    if (undeclared_) {
        return std::unexpected(undeclared(*undeclared_));
    }
    for (std::size_t table = 0; table < rows_.size(); ++table) {
        drop_repeated_rows(table);
    }
    const auto claims = layout_->claims();
    std::vector<Object> objects(claims.size());
    std::vector<Rows> tables(layout_->table_count());

    // Each claim's cells in suffix order without repeats, as indexes into its pending refs.
    std::vector<std::vector<std::uint32_t>> orders(claims.size());
    // Per claim, `order` is 0..n-1 stably sorted by suffix, so among equal suffixes the first one
    // added comes first and unique keeps it; with refuse_repeats, the first repeat fails the build
    // instead.
    for (std::size_t claim = 0; claim < claims.size(); ++claim) {
        const auto& arcs = arcs_of(claim);
        const auto& refs = pending_[claim].refs;
        const auto suffix_of = [&](std::uint32_t i) {
            return Arcs(arcs).subspan(refs[i].offset, refs[i].length);
        };
        auto& order = orders[claim];
        order.resize(refs.size());
        std::iota(order.begin(), order.end(), 0u);
        const auto less = [&](std::uint32_t a, std::uint32_t b) {
            return arcs_less(suffix_of(a), suffix_of(b));
        };
        if (!std::ranges::is_sorted(order, less)) {
            std::ranges::stable_sort(order, less);
        }
        const auto equal = [&](std::uint32_t a, std::uint32_t b) {
            return arcs_equal(suffix_of(a), suffix_of(b));
        };
        if (const auto repeat = std::ranges::adjacent_find(order, equal); repeat != order.end()) {
            if (refuse_repeats) {
                return std::unexpected(ManagedObjectError::registration_conflict(fmt::format(
                    "duplicate instance OID {}", joined(claims[claim].oid, suffix_of(*repeat)))));
            }
            const auto kept = std::ranges::unique(order, equal);
            order.erase(kept.begin(), kept.end());
        }
        // With repeats gone, a scalar holds at most one cell, and its only valid suffix is {0}.
        if (claims[claim].scalar) {
            for (const auto i : order) {
                if (!arcs_equal(suffix_of(i), kScalarArc)) {
                    return std::unexpected(undeclared(joined(claims[claim].oid, suffix_of(i))));
                }
            }
        }
    }

    for (std::size_t table = 0; table < layout_->table_count(); ++table) {
        const auto columns = layout_->columns(table);
        const auto& arcs = arcs_[table];
        const auto suffix_of = [&](std::size_t claim, std::uint32_t i) {
            const auto& ref = pending_[claim].refs[i];
            return Arcs(arcs).subspan(ref.offset, ref.length);
        };
        // The rows: the union of the columns' suffixes, which is the first column's when all
        // columns hold the same rows.
        std::vector<Ref> rows;
        const auto first = columns.front();
        // When every column holds the same suffixes in the same order, the first column's list is
        // the rows; otherwise all columns' suffixes are merged, sorted and freed of repeats.
        const bool same_rows = std::ranges::all_of(columns, [&](std::size_t claim) {
            return std::ranges::equal(orders[claim], orders[first], [&](auto a, auto b) {
                return arcs_equal(suffix_of(claim, a), suffix_of(first, b));
            });
        });
        for (const auto claim : columns) {
            for (const auto i : orders[claim]) {
                rows.push_back(pending_[claim].refs[i]);
            }
            if (same_rows) {
                break;
            }
        }
        const auto ref_suffix = [&](const Ref& ref) {
            return Arcs(arcs).subspan(ref.offset, ref.length);
        };
        if (!same_rows) {
            std::ranges::stable_sort(rows, arcs_less, ref_suffix);
            const auto repeated = std::ranges::unique(rows, arcs_equal, ref_suffix);
            rows.erase(repeated.begin(), repeated.end());
        }
        const auto& indexes = claims[first].indexes;
        auto& stored = tables[table];
        stored.count = rows.size();
        stored.width = rows.empty() ? 0 : rows.front().length;
        // When all rows have one length they are stored as count times width arcs without offsets;
        // otherwise offsets are built.
        const bool fixed =
            std::ranges::all_of(rows, [&](const Ref& ref) { return ref.length == stored.width; });
        if (!fixed) {
            stored.offsets.reserve(rows.size() + 1);
        }
        // For mixed lengths the whole buffer size serves as an upper bound.
        stored.arcs.reserve(fixed ? rows.size() * stored.width : arcs.size());
        for (const auto& ref : rows) {
            const auto suffix = ref_suffix(ref);
            // Each row suffix must satisfy the first column's index definition; a column claim
            // without indexes rejects every row.
            if (!indexes || !table::validate_index_suffix(*indexes, suffix)) {
                return std::unexpected(undeclared(joined(claims[first].oid, suffix)));
            }
            if (!fixed) {
                stored.offsets.push_back(static_cast<std::uint32_t>(stored.arcs.size()));
            }
            stored.arcs.insert(stored.arcs.end(), suffix.begin(), suffix.end());
        }
        if (!fixed) {
            stored.offsets.push_back(static_cast<std::uint32_t>(stored.arcs.size()));
        }
        for (const auto claim : columns) {
            auto& object = objects[claim];
            const auto& order = orders[claim];
            object.count = order.size();
            object.every_row = order.size() == rows.size();
            if (!object.every_row) {
                // Both ascend: one walk finds each cell's row.
                object.rows.reserve(order.size());
                std::size_t row = 0;
                for (const auto i : order) {
                    // Every cell's suffix is a row and both lists ascend, so the scan only moves
                    // forward.
                    while (!arcs_equal(stored.suffix(row), suffix_of(claim, i))) {
                        ++row;
                    }
                    object.rows.push_back(static_cast<std::uint32_t>(row));
                }
            }
        }
        // Freed as soon as read, so a large table is held about once while it is built.
        release(arcs_[table]);
        for (const auto claim : columns) {
            release(pending_[claim].refs);
        }
    }

    for (std::size_t claim = 0; claim < claims.size(); ++claim) {
        auto& object = objects[claim];
        const auto& order = orders[claim];
        // Scalar objects got no count in the table loop; their count is their number of kept
        // cells, 0 or 1.
        if (claims[claim].scalar) {
            object.count = order.size();
        }
        if (with_values_) {
            auto& values = pending_[claim].values;
            // order.size() equal to values.size() means nothing was dropped, and a sorted order of
            // that size is the identity, so the values are already in cell order; requiring no
            // spare capacity means the kept vector carries none.
            if (values.size() == values.capacity() && order.size() == values.size() &&
                std::ranges::is_sorted(order)) {
                // Written in order and to its reserved size: kept as it is.
                object.values = std::move(values);
            } else {
                // Otherwise the values are gathered in cell order, and dropped repeats leave
                // theirs behind.
                object.values.reserve(order.size());
                for (const auto i : order) {
                    object.values.push_back(std::move(values[i]));
                }
            }
            release(values);
        }
    }
    SnapshotTable out;
    out.layout_ = layout_;
    out.has_values_ = with_values_;
    for (auto& rows : tables) {
        out.tables_.push_back(std::make_shared<const Rows>(std::move(rows)));
    }
    for (auto& object : objects) {
        out.objects_.push_back(std::make_shared<const Object>(std::move(object)));
    }
    // Positions are numbered once all objects are in place.
    out.number_cells();
    return out;
}

} // namespace quarvel::agent

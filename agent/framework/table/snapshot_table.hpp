#pragma once

// The instances of one provider at one state version, immutable once built and shared by
// pointer between the requests that read it.
//
// A laid-out table follows its provider's InstanceLayout: per conceptual table the rows' index
// suffixes in one arc buffer, per claimed object its cells (one per row that has one) with the
// object's syntax held once, in its claim. Instances are in OID order: objects in claim order,
// a column's cells in row order. Providers write them with a Writer in the layout the registry
// resolves for them.
//
// Each table's rows and each object's cells are immutable once built and held by pointer, so a
// table combined from parts shares their storage instead of copying it.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/table/instance_layout.hpp"
#include "snmp/oid.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent {

class SnapshotTable {
public:
    class Writer;

    // The instance OIDs in order, made one at a time.
    class OidRange {
    public:
        class iterator {
        public:
            using iterator_category = std::input_iterator_tag;
            using value_type = snmp::Oid;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = snmp::Oid;

            iterator() = default;
            iterator(const SnapshotTable* table, std::size_t position)
                : table_(table), position_(position) {}
            snmp::Oid operator*() const { return table_->oid_at(position_); }
            iterator& operator++() {
                ++position_;
                return *this;
            }
            iterator operator++(int) {
                auto before = *this;
                ++position_;
                return before;
            }
            friend bool operator==(const iterator& a, const iterator& b) {
                return a.position_ == b.position_;
            }

        private:
            const SnapshotTable* table_ = nullptr;
            std::size_t position_ = 0;
        };

        explicit OidRange(const SnapshotTable& table) : table_(&table) {}
        iterator begin() const { return {table_, 0}; }
        iterator end() const { return {table_, table_->size()}; }
        snmp::Oid front() const { return table_->oid_at(0); }
        std::size_t size() const { return table_->size(); }
        bool empty() const { return size() == 0; }

    private:
        const SnapshotTable* table_;
    };

    // One instance of a laid-out table: the `cell`-th cell of claim `claim`.
    struct Cell {
        std::size_t claim = 0;
        std::size_t cell = 0;
    };

    // One table served cut to fit an instance limit: its instances before the cut and after, and
    // the limit the whole table was cut to.
    struct Cut {
        std::size_t table = 0;
        std::size_t instances = 0;
        std::size_t kept = 0;
        std::size_t limit = 0;
    };

    SnapshotTable() = default;

    // `table` served in `layout`: a table written in a layout with the same claims as it is, the
    // empty default table as an empty one. Nothing for a table written in another layout.
    static std::optional<SnapshotTable> in_layout(SnapshotTable table,
                                                  std::shared_ptr<const InstanceLayout> layout);
    // The instances `oids`, in any order, laid out without values: the registry's list of a
    // provider it reads through get(). Schema error for an instance that is no claimed object's,
    // or whose index suffix is not valid, and for repeated instances.
    static ManagedResult<SnapshotTable> listed(std::span<const snmp::Oid> oids,
                                               std::shared_ptr<const InstanceLayout> layout);

    // The tables `parts`, each laid out against `layout`, as one table: each scalar and each
    // conceptual table held by one part shares that part's storage; a table whose rows several
    // parts hold is merged from them, its cells copied. RegistrationConflict "duplicate instance
    // OID {}" when two parts hold one scalar or one row of a table.
    static ManagedResult<SnapshotTable> combined(std::shared_ptr<const InstanceLayout> layout,
                                                 std::span<const SnapshotTable* const> parts);

    // The value of `oid`; null when it is not an instance or the table holds no values.
    // O(log n), no allocation.
    const snmp::Value* find(const snmp::Oid& oid) const;
    // find(oid), checking the instance at position `hint` first.
    const snmp::Value* find(const snmp::Oid& oid, std::size_t hint) const;
    OidRange oids() const { return OidRange(*this); }
    std::size_t size() const { return size_; }

    // Null for the empty default table.
    const InstanceLayout* layout() const { return layout_.get(); }
    bool has_values() const { return has_values_; }
    // The instance at `arcs`.
    std::optional<Cell> locate(std::span<const std::uint32_t> arcs) const;
    // The cells of a claim, ascending by index suffix.
    std::size_t cells(std::size_t claim) const { return objects_[claim]->count; }
    std::span<const std::uint32_t> suffix(Cell cell) const;
    // Null in a table without values.
    const snmp::Value* value(Cell cell) const;
    // The instance's position in OID order among the table's instances.
    std::size_t position(Cell cell) const { return firsts_[cell.claim] + cell.cell; }
    // The cell of `claim` with index suffix `suffix`.
    std::optional<std::size_t> find_cell(std::size_t claim,
                                         std::span<const std::uint32_t> suffix) const;
    // The first cell of `claim` whose index suffix comes after `suffix`; cells(claim) if none.
    std::size_t first_after(std::size_t claim, std::span<const std::uint32_t> suffix) const;
    // The instances of this laid-out table are `oids`, in the same order.
    bool holds_exactly(std::span<const snmp::Oid> oids) const;

    // Cuts the largest tables, keeping each one's first rows, until at most `limit` instances
    // remain; scalars and the other tables stay whole. False, with nothing cut, when the scalars
    // alone exceed `limit`.
    bool cut_to(std::size_t limit);
    // The tables cut_to cut.
    std::span<const Cut> cuts() const { return cuts_; }

private:
    // The index suffixes of one conceptual table's rows, ascending, in one arc buffer.
    struct Rows {
        std::vector<std::uint32_t> arcs;
        // count + 1 offsets into `arcs`; empty when every suffix has `width` arcs.
        std::vector<std::uint32_t> offsets;
        std::size_t width = 0;
        std::size_t count = 0;

        std::span<const std::uint32_t> suffix(std::size_t row) const;
        // The first row whose suffix is not before `key` (`after`: comes after `key`).
        std::size_t bound(std::span<const std::uint32_t> key, bool after) const;
        // The first `kept` rows.
        Rows truncated(std::size_t kept) const;
    };
    // The cells of one claimed object.
    struct Object {
        // The rows holding a cell, ascending, unless every row does.
        std::vector<std::uint32_t> rows;
        bool every_row = false;
        std::size_t count = 0;
        // One per cell; empty in a table without values.
        std::vector<snmp::Value> values;

        std::size_t row(std::size_t cell) const { return every_row ? cell : rows[cell]; }
        // The cells in rows before `row`.
        std::size_t cells_before(std::size_t row) const;
        // The cells of the first `kept_rows` rows.
        Object truncated(std::size_t kept_rows) const;
    };

    snmp::Oid oid_at(std::size_t position) const;
    // The cell at position `position`.
    std::optional<Cell> cell_at(std::size_t position) const;
    void number_cells();
    // Rows and cells of conceptual table `table` merged from `parts`, each holding some of its
    // rows; RegistrationConflict for a row that two parts hold.
    ManagedResult<void> merge_rows(std::size_t table, std::span<const SnapshotTable* const> parts);
    // No rows and no cells, for every table and claim of the layout.
    void clear_storage();

    std::shared_ptr<const InstanceLayout> layout_;
    std::vector<std::shared_ptr<const Rows>> tables_;    // per layout table
    std::vector<std::shared_ptr<const Object>> objects_; // per claim
    std::vector<std::size_t> firsts_; // per claim, the position of its first cell
    std::vector<Cut> cuts_;
    bool has_values_ = true;
    std::size_t size_ = 0;
};

// Builds a laid-out table from instances given in any order, by row or one at a time.
class SnapshotTable::Writer {
public:
    explicit Writer(std::shared_ptr<const InstanceLayout> layout, bool with_values = true);

    // One instance of claim `claim`: its index suffix (0 for a scalar) and value.
    void add(std::size_t claim, std::span<const std::uint32_t> suffix, snmp::Value value);
    // One row of layout table `table`: its index suffix and one cell per column in layout order,
    // absent where the row has none.
    void add_row(std::size_t table, std::span<const std::uint32_t> suffix,
                 std::span<std::optional<snmp::Value>> cells);
    // Room for `rows` more rows of layout table `table`, a cell in each column: a table whose
    // size is known ahead is then built without growing, and its columns are kept as written.
    void reserve_rows(std::size_t table, std::size_t rows);
    // One instance by OID; one that is no claimed object's fails build().
    void add(const snmp::Oid& oid, snmp::Value value);
    // One instance by OID, for a writer without values.
    void add(const snmp::Oid& oid);

    // Sorts each column once, where it did not come in order. A repeated row keeps the first
    // one's cells, a repeated instance the first value; with `refuse_repeats` a repeated instance
    // fails instead. Schema error for the first undeclared
    // instance or invalid index suffix.
    ManagedResult<SnapshotTable> build(bool refuse_repeats = false) &&;

    const InstanceLayout& layout() const { return *layout_; }

private:
    struct Ref {
        std::uint32_t offset;
        std::uint32_t length;
    };
    struct Pending {
        std::vector<Ref> refs;
        std::vector<snmp::Value> values;
    };

    // The arc buffer of a claim's suffixes: its table's, or the scalars' one.
    std::vector<std::uint32_t>& arcs_of(std::size_t claim);
    Ref store(std::size_t claim, std::span<const std::uint32_t> suffix);
    void add_ref(std::size_t claim, Ref ref, std::optional<snmp::Value> value);
    std::optional<std::size_t> claim_of(const snmp::Oid& oid);
    // Drops the cells of every repeat of a row written by add_row.
    void drop_repeated_rows(std::size_t table);

    std::shared_ptr<const InstanceLayout> layout_;
    bool with_values_;
    std::vector<std::vector<std::uint32_t>> arcs_; // per layout table, then the scalars'
    std::vector<Pending> pending_;                 // per claim
    std::vector<std::vector<Ref>> rows_;           // per layout table, from add_row
    std::optional<snmp::Oid> undeclared_;
};

} // namespace quarvel::agent

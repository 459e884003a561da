/*
 * Tests two operations. TableRows binds a provider's list of columns to a layout and writes each
 * row's cells into a SnapshotTable::Writer. SnapshotTable::combined joins tables built separately
 * over one layout. Every test uses `layout()`: scalar `table_counter`, three columns of the entry
 * under table_base.2.1, and one column of the entry under table_base.3.1. `unclaimed_column` lies
 * in the first entry but is left out of the layout, so binding to it works and only the build
 * catches its cells.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "agent/framework/registry/tests/fake_provider.hpp"
#include "agent/framework/registry/tests/sample_objects.hpp"
#include "agent/framework/table/table_rows.hpp"

namespace quarvel::agent {
namespace {

using snmp::Oid;
using snmp::Value;
using testing::column;
using testing::integer;
using testing::oids_of;
using testing::scalar;
using testing::table_base;
using testing::table_counter;

// Columns 1 to 3 of one table's entry, then column 1 of another table's entry.
const Oid first_column = table_base.appended({2, 1, 1});
const Oid second_column = table_base.appended({2, 1, 2});
const Oid third_column = table_base.appended({2, 1, 3});
const Oid other_column = table_base.appended({3, 1, 1});
const Oid unclaimed_column = table_base.appended({2, 1, 9});

std::shared_ptr<const InstanceLayout> layout() {
    return std::make_shared<const InstanceLayout>(
        std::vector<ObjectClaim>{scalar(table_counter, integer), column(first_column, integer),
                                 column(second_column, integer), column(third_column, integer),
                                 column(other_column, integer)});
}

TEST(TableRows, WritesEachRowsCellsInTheLayoutsColumns) {
    const auto claims = layout();
    // The provider gives its cells in another order than the layout's and leaves one column out.
    const Oid columns[] = {third_column, first_column};
    auto rows = TableRows::bind(*claims, columns);
    ASSERT_TRUE(rows) << rows.error().to_string();
    SnapshotTable::Writer out(claims);
    const std::uint32_t two[] = {2};
    const std::uint32_t one[] = {1};
    // In row 2, 23 goes to the third column and 21 to the first, following `columns` rather than
    // the layout.
    Value second_row[] = {Value::integer(23), Value::integer(21)};
    rows->add(out, two, std::span(second_row));
    // A nullopt cell writes nothing, so row 1 gets no third-column instance.
    std::optional<Value> first_row[] = {std::nullopt, Value::integer(11)};
    rows->add(out, one, std::span(first_row));
    const auto table = std::move(out).build();
    ASSERT_TRUE(table) << table.error().to_string();
    // The listing is sorted by OID and so is column-major: both rows of the first column, then the
    // third column's row 2, whatever order the rows were added in.
    EXPECT_EQ(oids_of(*table), (std::vector<Oid>{first_column.appended(1), first_column.appended(2),
                                                 third_column.appended(2)}));
    EXPECT_EQ(*table->find(third_column.appended(2)), Value::integer(23));
    EXPECT_EQ(*table->find(first_column.appended(1)), Value::integer(11));
}

// Rows written into reserved room, in order or not, read as the ordered rows they are: the first
// of a repeated row stands.
TEST(TableRows, ReservedRowsReadAsWritten) {
    struct ReserveCase {
        const char* name;
        std::size_t reserved;
        std::vector<std::uint32_t> rows; // each row's index, its cells index * 10 and + 1
        std::vector<std::uint32_t> expected;
    };
    const ReserveCase cases[] = {
        {"in order, to the reserved size", 3, {1, 2, 3}, {1, 2, 3}},
        {"in order, fewer than reserved", 5, {1, 2, 3}, {1, 2, 3}},
        {"in order, more than reserved", 1, {1, 2, 3}, {1, 2, 3}},
        {"out of order", 3, {3, 1, 2}, {1, 2, 3}},
        {"a repeated row", 4, {1, 2, 2, 3}, {1, 2, 3}},
    };
    const auto claims = layout();
    const Oid columns[] = {first_column, second_column};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = TableRows::bind(*claims, columns);
        ASSERT_TRUE(rows);
        SnapshotTable::Writer out(claims);
        // `reserve` takes a row count; the cases stay under it, match it and exceed it, and each
        // reads the same.
        rows->reserve(out, c.reserved);
        std::int32_t written = 0;
        for (const auto row : c.rows) {
            const std::uint32_t suffix[] = {row};
            // A repeat carries other values, which must not be read.
            const auto first = static_cast<std::int32_t>(row * 10) + written++ * 1000;
            Value cells[] = {Value::integer(first), Value::integer(first + 1)};
            rows->add(out, suffix, std::span(cells));
        }
        const auto table = std::move(out).build();
        ASSERT_TRUE(table) << table.error().to_string();
        std::vector<Oid> oids;
        // Expected OIDs are column-major: every expected row of the first column, then every
        // expected row of the second.
        for (const auto& column : columns) {
            for (const auto row : c.expected) {
                oids.push_back(column.appended(row));
            }
        }
        EXPECT_EQ(oids_of(*table), oids);
        for (const auto row : c.expected) {
            const auto at =
                static_cast<std::size_t>(std::ranges::find(c.rows, row) - c.rows.begin());
            const auto first = static_cast<std::int32_t>(row * 10 + at * 1000);
            EXPECT_EQ(*table->find(first_column.appended(row)), Value::integer(first));
            EXPECT_EQ(*table->find(second_column.appended(row)), Value::integer(first + 1));
        }
    }
}

TEST(TableRows, RefusesColumnsOfTwoTablesAndFailsTheBuildOnAnUnclaimedCell) {
    const auto claims = layout();
    const Oid two_tables[] = {first_column, other_column};
    // Columns from two different tables cannot be bound together: bind fails at once with a Schema
    // error.
    EXPECT_EQ(TableRows::bind(*claims, two_tables).error().kind(),
              ManagedObjectError::Kind::Schema);

    const Oid with_unclaimed[] = {first_column, unclaimed_column};
    // A column in the same entry but outside the layout binds; the failure waits for the build.
    auto rows = TableRows::bind(*claims, with_unclaimed);
    ASSERT_TRUE(rows);
    SnapshotTable::Writer out(claims);
    const std::uint32_t one[] = {1};
    Value cells[] = {Value::integer(1), Value::integer(2)};
    rows->add(out, one, std::span(cells));
    const auto table = std::move(out).build();
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().kind(), ManagedObjectError::Kind::Schema);
    // The build error names the offending instance, unclaimed_column.1.
    EXPECT_NE(table.error().to_string().find(unclaimed_column.appended(1).to_string()),
              std::string::npos);
}

TEST(TableRows, NamedRefusesASchemaColumnTheProviderDoesNotName) {
    const auto claims = layout();
    table::TableSchema schema;
    schema.table = "testTable";
    schema.columns.resize(2);
    schema.columns[0].name = "testFirst";
    schema.columns[0].oid = first_column;
    schema.columns[1].name = "testSecond";
    schema.columns[1].oid = second_column;
    schema.columns[1].readable = false;
    // Provider names match the schema names regardless of case, and a name the schema lacks is
    // accepted.
    const std::string_view both[] = {"testsecond", "testfirst", "testnotinschema"};
    EXPECT_TRUE(TableRows::named(*claims, schema, both));
    const std::string_view first_only[] = {"testfirst"};
    // With readable_only, the unreadable testSecond need not be named, so testfirst alone is
    // enough.
    EXPECT_TRUE(TableRows::named(*claims, schema, first_only, /*readable_only=*/true));
    const auto refused = TableRows::named(*claims, schema, first_only);
    ASSERT_FALSE(refused);
    // Without readable_only, every schema column must be named, and the error names the table and
    // the missing column.
    EXPECT_EQ(refused.error().detail(), "unsupported testTable column testSecond");
}

// Parts of one layout joined: each claim and each row from the one part holding it.
struct JoinCase {
    const char* name;
    std::vector<std::vector<Oid>> parts;
    std::vector<Oid> joined; // empty: the join fails
};

// A claim's instances must come from one part, and so must each table row. The rows of one table
// may be spread over several parts, but the cells of a single row may not.
TEST(SnapshotTableCombined, TakesEachClaimAndRowFromItsPartAndRefusesSharedOnes) {
    const auto claims = layout();
    // In the one-row-in-two-parts case, first.1 and second.1 share row 1 though they belong to
    // different claims, so the join is refused.
    const JoinCase cases[] = {
        {"one part",
         {{}, {first_column.appended(1), second_column.appended(1)}},
         {first_column.appended(1), second_column.appended(1)}},
        {"interleaved",
         {{table_counter.appended(0), other_column.appended(4)},
          {first_column.appended(2), third_column.appended(1)}},
         {table_counter.appended(0), first_column.appended(2), third_column.appended(1),
          other_column.appended(4)}},
        {"one claim in two parts", {{table_counter.appended(0)}, {table_counter.appended(0)}}, {}},
        {"one row in two parts", {{first_column.appended(1)}, {second_column.appended(1)}}, {}},
        {"one table's rows in two parts, interleaved, a cell missing",
         {{first_column.appended(1), second_column.appended(1), first_column.appended(3),
           second_column.appended(3)},
          {first_column.appended(2), other_column.appended(1)},
          {second_column.appended(4), first_column.appended(4)}},
         {first_column.appended(1), first_column.appended(2), first_column.appended(3),
          first_column.appended(4), second_column.appended(1), second_column.appended(3),
          second_column.appended(4), other_column.appended(1)}},
        {"one row in the second and third of three parts",
         {{first_column.appended(1)}, {first_column.appended(2)}, {second_column.appended(2)}},
         {}},
    };
    // A value of its own for each instance: column and row.
    const auto value_of = [](const Oid& oid) {
        const auto arcs = oid.arcs();
        // The second-last arc times 1000 plus the last: first_column.appended(3) ends in column 1,
        // row 3, giving 1003.
        return Value::integer(
            static_cast<std::int32_t>(arcs[arcs.size() - 2] * 1000 + arcs.back()));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SnapshotTable> parts;
        for (const auto& oids : c.parts) {
            SnapshotTable::Writer out(claims);
            for (const auto& oid : oids) {
                out.add(oid, value_of(oid));
            }
            parts.push_back(*std::move(out).build());
        }
        std::vector<const SnapshotTable*> pointers;
        for (const auto& part : parts) {
            // Pointers are taken only after `parts` is filled, so no later push_back can move the
            // tables they point at.
            pointers.push_back(&part);
        }
        const auto joined = SnapshotTable::combined(claims, pointers);
        if (c.joined.empty()) {
            ASSERT_FALSE(joined);
            EXPECT_EQ(joined.error().kind(), ManagedObjectError::Kind::RegistrationConflict);
            continue;
        }
        ASSERT_TRUE(joined) << joined.error().to_string();
        // The joined listing is in OID order over all parts: in the interleaved case, first.2 and
        // third.1 from the second part land between the first part's two instances.
        EXPECT_EQ(oids_of(*joined), c.joined);
        for (const auto& oid : c.joined) {
            ASSERT_NE(joined->find(oid), nullptr) << oid;
            EXPECT_EQ(*joined->find(oid), value_of(oid)) << oid;
        }
    }
}

// The combined table shares its parts' storage: cutting it leaves the parts whole.
TEST(SnapshotTableCombined, CutLeavesItsPartsWhole) {
    const auto claims = layout();
    SnapshotTable::Writer first(claims);
    SnapshotTable::Writer second(claims);
    std::vector<Oid> rows;
    for (std::uint32_t row = 1; row <= 4; ++row) {
        first.add(first_column.appended(row), Value::integer(static_cast<std::int32_t>(row)));
        first.add(second_column.appended(row), Value::integer(static_cast<std::int32_t>(row)));
        // Cells are added row by row, but this part's listing is column-major: first.1 to first.4,
        // then second.1 to second.4.
        rows.push_back(first_column.appended(row));
    }
    for (std::uint32_t row = 1; row <= 4; ++row) {
        rows.push_back(second_column.appended(row));
    }
    second.add(table_counter.appended(0), Value::integer(7));
    const auto table = *std::move(first).build();
    const auto scalar_part = *std::move(second).build();
    const SnapshotTable* parts[] = {&table, &scalar_part};
    // The joined table holds nine instances: the scalar plus four rows of two columns.
    auto joined = *SnapshotTable::combined(claims, parts);

    // Cutting to 5 keeps the scalar and rows 1 and 2 of both columns. It does not keep the first
    // five OIDs in order, which would be the scalar and first.1 to first.4.
    ASSERT_TRUE(joined.cut_to(5));
    EXPECT_EQ(oids_of(joined),
              (std::vector<Oid>{table_counter.appended(0), first_column.appended(1),
                                first_column.appended(2), second_column.appended(1),
                                second_column.appended(2)}));
    EXPECT_EQ(joined.find(second_column.appended(3)), nullptr);
    // The part still lists all eight instances and still reads row 4, so the cut changed only the
    // joined table.
    EXPECT_EQ(oids_of(table), rows);
    ASSERT_NE(table.find(second_column.appended(4)), nullptr);
    EXPECT_EQ(*table.find(second_column.appended(4)), Value::integer(4));
}

} // namespace
} // namespace quarvel::agent

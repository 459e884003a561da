/*
 * Checks how extension instances map to OIDs and how a state becomes the snapshot table served to
 * readers. decode_instance must accept only the exact layout: entry, column, length-prefixed token
 * and, for output2, one line index. indexed_oid, scalar_oid and output_token build and read that
 * same layout. build_instances is checked through the provider's resolved layout for instance
 * counts and for the values a row shows before and after output exists.
 */
#include <gtest/gtest.h>

#include "agent/extend/extend_instances.hpp"
#include "agent/framework/builtin.hpp"
#include "agent/framework/table/tests/mibs.hpp"

namespace quarvel::agent::extend {
namespace {

// Appends arcs to a copy of the entry OID: the column, the token length, the token octets and, for
// output2, the line.
snmp::Oid under(const snmp::Oid& entry, std::initializer_list<std::uint32_t> tail) {
    snmp::Oid oid = entry;
    for (const auto arc : tail) {
        oid.push_back(arc);
    }
    return oid;
}

struct DecodeCase {
    const char* name;
    snmp::Oid oid;
    std::optional<ExtendInstance> expected;
};

void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

class DecodeInstance : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeInstance, DecodesExactlyTheInstanceLayout) {
    EXPECT_EQ(decode_instance(GetParam().oid), GetParam().expected);
}

// Decoding rejects a token arc above 255, because each arc carries one octet. It also rejects a
// length that disagrees with the arcs after it, an extra arc on a config instance, an output2
// instance without its line, an OID that stops at the column, and any OID under another entry.
INSTANTIATE_TEST_SUITE_P(
    Oids, DecodeInstance,
    ::testing::Values(
        DecodeCase{"command of df", under(config_entry, {2, 2, 'd', 'f'}),
                   ExtendInstance{"df", ExtendTable::Config, 2, std::nullopt}},
        DecodeCase{"result of df", under(output1_entry, {4, 2, 'd', 'f'}),
                   ExtendInstance{"df", ExtendTable::Output1, 4, std::nullopt}},
        DecodeCase{"third line of df", under(output2_entry, {2, 2, 'd', 'f', 3}),
                   ExtendInstance{"df", ExtendTable::Output2, 2, 3}},
        DecodeCase{"binary token byte", under(config_entry, {21, 1, 255}),
                   ExtendInstance{"\xff", ExtendTable::Config, 21, std::nullopt}},
        DecodeCase{"token arc of 256", under(config_entry, {2, 1, 256}), std::nullopt},
        DecodeCase{"one arc too many", under(config_entry, {2, 2, 'd', 'f', 1}), std::nullopt},
        DecodeCase{"one arc too few", under(config_entry, {2, 3, 'd', 'f'}), std::nullopt},
        DecodeCase{"line missing", under(output2_entry, {2, 2, 'd', 'f'}), std::nullopt},
        DecodeCase{"entry and column only", under(config_entry, {2}), std::nullopt},
        DecodeCase{"other entry", snmp::Oid{1, 3, 6, 1, 4, 1, 8072, 1, 3, 2, 5, 1, 2, 0},
                   std::nullopt}));

// The token "df" becomes its length 2 followed by octets 100 and 102, and the count scalar ends in
// .0. output_token returns the token for an output1 instance and nothing for a config instance.
TEST(ExtendInstanceOids, FollowTheEntryColumnLengthTokenLayout) {
    EXPECT_EQ(indexed_oid(config_entry, 2, "df").to_string(),
              ".1.3.6.1.4.1.8072.1.3.2.2.1.2.2.100.102");
    EXPECT_EQ(indexed_oid(output2_entry, 2, "df", 3).to_string(),
              ".1.3.6.1.4.1.8072.1.3.2.4.1.2.2.100.102.3");
    EXPECT_EQ(scalar_oid().to_string(), ".1.3.6.1.4.1.8072.1.3.2.1.0");
    EXPECT_EQ(output_token(indexed_oid(output1_entry, 1, "df")), "df");
    EXPECT_EQ(output_token(indexed_oid(config_entry, 2, "df")), std::nullopt);
}

// The instances of `state` in the extend provider's layout.
SnapshotTable instances(const ExtendState& state) {
    // Resolved once from the loaded MIBs and the built-in extend descriptor, then shared by every
    // test here.
    static const auto layout =
        *resolve_layout(agent::testing::loaded_mibs(),
                        builtin::descriptor("net-snmp-extend", builtin::BuiltinGroup::Extend));
    // On a build error the test fails, and an empty table is returned in place of the result.
    auto table = build_instances(layout, state);
    EXPECT_TRUE(table) << table.error();
    return table ? std::move(*table) : SnapshotTable();
}

// A row with a token and a command and defaults for everything else, so it has never run.
ExtendRow row_a() {
    ExtendRow row;
    row.token = "a";
    row.command = "/bin/true";
    return row;
}

TEST(ExtendInstanceTable, ServesARowThatNeverRanAsEmptyOutput) {
    ExtendState state;
    state.rows.emplace("a", row_a());
    const auto table = instances(state);
    // One count scalar plus 12 instances for the row across the config and output1 columns; there
    // is no output2 instance because the row has no output lines.
    EXPECT_EQ(table.size(), 1u + 12u);
    EXPECT_EQ(*table.find(scalar_oid()), snmp::Value::integer(1));
    // A row that never ran reports 0 lines and result -1.
    EXPECT_EQ(*table.find(indexed_oid(output1_entry, column::num_lines, "a")),
              snmp::Value::integer(0));
    EXPECT_EQ(*table.find(indexed_oid(output1_entry, column::result, "a")),
              snmp::Value::integer(-1));
    EXPECT_EQ(*table.find(indexed_oid(config_entry, column::status, "a")), snmp::Value::integer(3));
}

TEST(ExtendInstanceTable, PublishesOneLineInstancePerOutputLine) {
    ExtendState state;
    auto row = row_a();
    row.output.lines = {{'x'}, {'y'}};
    state.rows.emplace("a", row);
    const auto table = instances(state);
    EXPECT_EQ(table.size(), 1u + 12u + 2u);
    EXPECT_EQ(*table.find(indexed_oid(output2_entry, column::out_line, "a", 2)),
              snmp::Value::octet_string("y"));
    EXPECT_EQ(table.find(indexed_oid(output2_entry, column::out_line, "a", 0)), nullptr);
    EXPECT_EQ(table.find(indexed_oid(output2_entry, column::out_line, "a", 3)), nullptr);
}

// With no rows, the table holds only the count scalar, with the value 0.
TEST(ExtendInstanceTable, NoRowsLeaveOnlyTheCount) {
    const auto table = instances(ExtendState{});
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(*table.find(scalar_oid()), snmp::Value::integer(0));
}

} // namespace
} // namespace quarvel::agent::extend

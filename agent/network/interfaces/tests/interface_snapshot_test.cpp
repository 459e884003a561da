/*
 * Tests build_snapshot, which turns InterfaceSample values into the ifNumber scalar, every
 * readable ifTable and ifXTable cell of each row, and a map of row states keyed by ifIndex. The
 * helpers load both tables' readable columns and the builtin interfaces layout once, fill a
 * default sample, and call build_snapshot with an optional previous row-state map and a current
 * time. The cell cases each change one sample field and read back one cell. The change-time cases
 * chain three builds, each taking the previous result's row_states, to see when the two time
 * stamps move.
 */
#include <gtest/gtest.h>

#include "agent/framework/builtin.hpp"
#include "agent/framework/table/tests/mibs.hpp"
#include "agent/network/interfaces/interface_snapshot.hpp"
#include "agent/network/interfaces/tests/interface_oids.hpp"

namespace quarvel::agent::interfaces {
namespace {

using snmp::Value;
using test_oids::if_entry;
using test_oids::if_number;

// The ifXTable entry; cell() appends a column number and an ifIndex to it, as it does to if_entry.
const snmp::Oid if_x_entry{1, 3, 6, 1, 2, 1, 31, 1, 1, 1};

// Reads the named table's schema from the test MIBs and keeps only its readable columns, which are
// the ones build_snapshot has to fill.
std::vector<table::TableColumn> readable(std::string_view table_name) {
    auto schema = table::TableSchema::from_mib(testing::loaded_mibs(), table_name);
    EXPECT_TRUE(schema);
    std::erase_if(schema->columns, [](const auto& column) { return !column.readable; });
    return schema->columns;
}

// Resolves the instance layout of the builtin interfaces group against the same MIBs that supply
// the columns.
std::shared_ptr<const InstanceLayout> layout() {
    auto resolved =
        resolve_layout(testing::loaded_mibs(),
                       builtin::descriptor("mib2-interfaces", builtin::BuiltinGroup::Interfaces));
    EXPECT_TRUE(resolved);
    return *resolved;
}

// Built on first use and shared by every test in this file; a test that needs a different column
// list copies from it instead of changing it.
const InterfaceColumns& columns() {
    static const InterfaceColumns built{readable("RFC1213-MIB::ifTable"),
                                        readable("IF-MIB::ifXTable"), layout()};
    return built;
}

// A row that is up in both statuses, of type 6, with a six-octet hardware address and counters
// left at their defaults. Only the index and the name vary, so two samples with different names
// still share descr "eth0".
InterfaceSample sample(std::uint32_t index, std::string name = "eth0") {
    InterfaceSample out;
    out.name = std::move(name);
    out.descr = "eth0";
    out.physical_address = {2, 0, 0, 0, 0, 1};
    out.if_index = index;
    out.if_type = 6;
    out.admin_status = 1;
    out.oper_status = 1;
    return out;
}

// Without `previous` the result is a first snapshot, whose time stamps read 0 whatever `now` is,
// as the change-time test shows.
ManagedResult<InterfaceSnapshot> build(std::vector<InterfaceSample> samples,
                                       const InterfaceRowStates* previous = nullptr,
                                       std::uint32_t now = 500) {
    return build_snapshot(if_number, columns(), std::move(samples), previous, now);
}

// The value of column `column` of row `index` of ifTable (entry 2.2.1) or ifXTable.
const Value* cell(const InterfaceSnapshot& snapshot, const snmp::Oid& entry, std::uint32_t column,
                  std::uint32_t index) {
    // Returns null when the snapshot has no such instance, which the tests use to check that a row
    // was left out.
    return snapshot.values.find(entry.appended({column, index}));
}

// The samples are given out of index order (3, then 1), yet row_states iterates 1 then 3. The
// value count works out to 1 + 2 × 41 = 83. For a default sample, column 22 of ifTable holds the
// null OID, and columns 14 and 18 of ifXTable hold 2 and an empty string.
TEST(InterfaceSnapshot, ServesEveryReadableColumnOfEachRowInIndexOrder) {
    const auto snapshot = build({sample(3), sample(1, "lo")});
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(*snapshot->values.find(if_number), Value::integer(2));
    // ifNumber, 22 ifTable columns and 19 readable ifXTable columns per row.
    EXPECT_EQ(snapshot->values.size(), 1u + 2 * (22 + 19));
    EXPECT_EQ(*cell(*snapshot, if_entry, 1, 3), Value::integer(3));
    EXPECT_EQ(*cell(*snapshot, if_x_entry, 1, 1), Value::octet_string("lo"));
    EXPECT_EQ(*cell(*snapshot, if_entry, 22, 1), Value::object_identifier({0, 0}));
    EXPECT_EQ(*cell(*snapshot, if_x_entry, 14, 1), Value::integer(2));
    EXPECT_EQ(*cell(*snapshot, if_x_entry, 18, 1), Value::octet_string(""));
    EXPECT_EQ((std::vector<std::uint32_t>{1, 3}),
              (std::vector<std::uint32_t>{snapshot->row_states.begin()->first,
                                          snapshot->row_states.rbegin()->first}));
}

// An ifIndex must fit a positive signed 32-bit integer. 0 and 0x80000000 (one above 2147483647)
// are dropped without error, so ifNumber counts only index 2.
TEST(InterfaceSnapshot, DropsIndexesOutsideIntegerRange) {
    const auto snapshot = build({sample(0), sample(0x80000000u), sample(2)});
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(*snapshot->values.find(if_number), Value::integer(1));
    EXPECT_EQ(cell(*snapshot, if_entry, 1, 0), nullptr);
    EXPECT_EQ(snapshot->row_states.size(), 1u);
}

// A repeated ifIndex fails the whole build instead of dropping one row, even when the two samples
// carry different names.
TEST(InterfaceSnapshot, RefusesARepeatedIndex) {
    const auto snapshot = build({sample(2), sample(4), sample(2, "eth1")});
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().kind(), ManagedObjectError::Kind::RegistrationConflict);
    EXPECT_NE(snapshot.error().to_string().find("duplicate host interface index 2"),
              std::string::npos);
}

// One cell case: `change` edits a sample with ifIndex 5, and `entry` and `column` name the cell
// that must hold `expected`. PrintTo makes gtest name a failing case by its label.
struct CellCase {
    std::string_view label;
    std::function<void(InterfaceSample&)> change;
    const snmp::Oid* entry;
    std::uint32_t column;
    Value expected;
    friend void PrintTo(const CellCase& c, std::ostream* out) { *out << c.label; }
};

class InterfaceCell : public ::testing::TestWithParam<CellCase> {};

TEST_P(InterfaceCell, HoldsItsValue) {
    const auto& c = GetParam();
    auto changed = sample(5);
    c.change(changed);
    const auto snapshot = build({changed});
    ASSERT_TRUE(snapshot);
    const auto* value = cell(*snapshot, *c.entry, c.column, 5);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, c.expected);
}

// 2^32 = 4294967296. A count of two_32 + 5 shows that the 32-bit counters keep the low 32 bits
// (5), while the 64-bit column keeps the whole value.
constexpr std::uint64_t two_32 = 1ULL << 32;

// Produces `offset` octets of 'a', a two-octet sequence, then "tail". With offset 254 the sequence
// would take the 255th and 256th octets and so cross the 255-octet limit. The case expects the
// text cut before the sequence, leaving 254 octets.
std::string with_two_octet_char_at(std::size_t offset) {
    return std::string(offset, 'a') + "\xC3\xA9" + "tail";
}

// Worked numbers: ifXTable column 15 is the bit rate in millions rounded half up, so 1,499,999
// gives 1 and 1,500,000 gives 2. ifTable column 5 saturates at 4294967295 for 10,000,000,000. An
// MTU of 0xFFFFFFFF reads 2147483647, and an admin status of 7 reads 2. Oper statuses 4 and 7 read
// 2 while 3 stays. A 300-octet descr is cut to 255 octets.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceCell,
    ::testing::Values(
        CellCase{"in_octets_low_32_bits", [](auto& s) { s.in_octets = two_32 + 5; }, &if_entry, 10,
                 Value::counter32(5)},
        CellCase{"hc_in_octets_whole", [](auto& s) { s.in_octets = two_32 + 5; }, &if_x_entry, 6,
                 Value::counter64(two_32 + 5)},
        CellCase{"unicast_in",
                 [](auto& s) {
                     // ifTable column 11 is received packets minus multicast ones: 10 − 3 = 7.
                     s.in_packets = 10;
                     s.in_multicast = 3;
                 },
                 &if_entry, 11, Value::counter32(7)},
        CellCase{"unicast_in_never_negative",
                 [](auto& s) {
                     // With more multicast than total packets (3 > 2) the difference reads 0
                     // instead of wrapping around.
                     s.in_packets = 2;
                     s.in_multicast = 3;
                 },
                 &if_entry, 11, Value::counter32(0)},
        CellCase{"hc_unicast_in_never_negative",
                 [](auto& s) {
                     // The 64-bit unicast column (ifXTable column 7) clamps the same way.
                     s.in_packets = 2;
                     s.in_multicast = 3;
                 },
                 &if_x_entry, 7, Value::counter64(0)},
        CellCase{"non_unicast_in", [](auto& s) { s.in_multicast = two_32 + 1; }, &if_entry, 12,
                 Value::counter32(1)},
        CellCase{"unicast_out", [](auto& s) { s.out_packets = 9; }, &if_entry, 17,
                 Value::counter32(9)},
        CellCase{"errors", [](auto& s) { s.out_errors = 4; }, &if_entry, 20, Value::counter32(4)},
        CellCase{"multicast_in", [](auto& s) { s.in_multicast = 8; }, &if_x_entry, 2,
                 Value::counter32(8)},
        CellCase{"speed_0", [](auto& s) { s.speed = 0; }, &if_entry, 5, Value::gauge32(0)},
        CellCase{"high_speed_0", [](auto& s) { s.speed = 0; }, &if_x_entry, 15, Value::gauge32(0)},
        CellCase{"speed_100M", [](auto& s) { s.speed = 100'000'000; }, &if_entry, 5,
                 Value::gauge32(100'000'000)},
        CellCase{"high_speed_100M", [](auto& s) { s.speed = 100'000'000; }, &if_x_entry, 15,
                 Value::gauge32(100)},
        CellCase{"speed_10G_capped", [](auto& s) { s.speed = 10'000'000'000; }, &if_entry, 5,
                 Value::gauge32(4294967295)},
        CellCase{"high_speed_10G", [](auto& s) { s.speed = 10'000'000'000; }, &if_x_entry, 15,
                 Value::gauge32(10000)},
        CellCase{"high_speed_rounds_down_below_half", [](auto& s) { s.speed = 1'499'999; },
                 &if_x_entry, 15, Value::gauge32(1)},
        CellCase{"high_speed_rounds_up_at_half", [](auto& s) { s.speed = 1'500'000; }, &if_x_entry,
                 15, Value::gauge32(2)},
        CellCase{"high_speed_saturates", [](auto& s) { s.speed = UINT64_MAX; }, &if_x_entry, 15,
                 Value::gauge32(4294967295)},
        CellCase{"mtu_capped", [](auto& s) { s.mtu = 0xFFFFFFFF; }, &if_entry, 4,
                 Value::integer(2147483647)},
        CellCase{"type_beyond_rfc1213", [](auto& s) { s.if_type = 209; }, &if_entry, 3,
                 Value::integer(209)},
        CellCase{"admin_out_of_range", [](auto& s) { s.admin_status = 7; }, &if_entry, 7,
                 Value::integer(2)},
        CellCase{"oper_testing", [](auto& s) { s.oper_status = 3; }, &if_entry, 8,
                 Value::integer(3)},
        CellCase{"oper_lower_layer_down_is_down", [](auto& s) { s.oper_status = 7; }, &if_entry, 8,
                 Value::integer(2)},
        CellCase{"oper_unknown_is_down", [](auto& s) { s.oper_status = 4; }, &if_entry, 8,
                 Value::integer(2)},
        CellCase{"promiscuous", [](auto& s) { s.promiscuous = true; }, &if_x_entry, 16,
                 Value::integer(1)},
        CellCase{"no_connector", [](auto& s) { s.connector_present = false; }, &if_x_entry, 17,
                 Value::integer(2)},
        CellCase{"descr_300_ascii", [](auto& s) { s.descr = std::string(300, 'd'); }, &if_entry, 2,
                 Value::octet_string(std::string(255, 'd'))},
        CellCase{"descr_char_across_the_limit",
                 [](auto& s) { s.descr = with_two_octet_char_at(254); }, &if_entry, 2,
                 Value::octet_string(std::string(254, 'a'))},
        CellCase{"name_not_utf8", [](auto& s) { s.name = "v\xff"; }, &if_x_entry, 1,
                 Value::octet_string("v\xEF\xBF\xBD")},
        CellCase{"no_hardware_address", [](auto& s) { s.physical_address.clear(); }, &if_entry, 6,
                 Value::octet_string(snmp::Bytes{})}));

// Appends a copy of the last readable ifTable column renamed "ifFancy". build_snapshot then
// refuses with a Schema error naming that column, rather than serving a column it has no value
// for. It is called directly so that it gets the altered column list, with now = 0.
TEST(InterfaceSnapshot, RefusesAReadableColumnItCannotServe) {
    auto if_table = columns().if_table;
    if_table.push_back(if_table.back());
    if_table.back().name = "ifFancy";
    const auto snapshot = build_snapshot(
        if_number, {if_table, columns().if_x_table, columns().layout}, {sample(1)}, nullptr, 0);
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().kind(), ManagedObjectError::Kind::Schema);
    EXPECT_NE(snapshot.error().to_string().find("unsupported RFC1213 interface column ifFancy"),
              std::string::npos);
}

// Time stamps across refreshes: the first snapshot at 0, then each refresh at `now`.
struct ChangeCase {
    std::string_view label;
    std::function<void(InterfaceSample&)> change;
    // The ticks expected in ifTable column 9 and ifXTable column 19 after the third build; 0 means
    // the stamp of the first build stood.
    std::uint32_t last_change;
    std::uint32_t discontinuity;
    friend void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.label; }
};

class InterfaceChangeTimes : public ::testing::TestWithParam<ChangeCase> {};

// The first build runs at 100 without previous state, and a quiet rebuild at 200 uses its states.
// The case's change is then applied and built at 300 from the quiet build's states. An expectation
// of 300 means the stamp moved at that build.
TEST_P(InterfaceChangeTimes, MoveOnlyWhenTheRowChanged) {
    const auto& c = GetParam();
    auto row = sample(4);
    row.in_octets = 1000;
    row.out_packets = 20;
    const auto first = build({row}, nullptr, 100);
    ASSERT_TRUE(first);
    // A first snapshot stamps both times 0 although `now` is 100.
    EXPECT_EQ(*cell(*first, if_entry, 9, 4), Value::time_ticks(0));
    EXPECT_EQ(*cell(*first, if_x_entry, 19, 4), Value::time_ticks(0));
    // A quiet refresh keeps both.
    const auto quiet = build({row}, &first->row_states, 200);
    ASSERT_TRUE(quiet);

    // The change comes after the quiet build, so only the build at 300 sees it.
    c.change(row);
    const auto changed = build({row}, &quiet->row_states, 300);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*cell(*changed, if_entry, 9, 4), Value::time_ticks(c.last_change));
    EXPECT_EQ(*cell(*changed, if_x_entry, 19, 4), Value::time_ticks(c.discontinuity));
}

// Counter growth moves neither stamp, and a status change moves only the last-change time. A new
// hardware address or name moves both. Any counter below its previous value (out_packets going
// from 20 to 3) moves only the discontinuity time.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceChangeTimes,
    ::testing::Values(ChangeCase{"nothing", [](auto&) {}, 0, 0},
                      ChangeCase{"counters_grew", [](auto& s) { s.in_octets += 5; }, 0, 0},
                      ChangeCase{"status", [](auto& s) { s.oper_status = 2; }, 300, 0},
                      ChangeCase{"hardware_address", [](auto& s) { s.physical_address[5] = 9; },
                                 300, 300},
                      ChangeCase{"name", [](auto& s) { s.name = "eth9"; }, 300, 300},
                      ChangeCase{"a_counter_went_down", [](auto& s) { s.out_packets = 3; }, 0, 300},
                      ChangeCase{"recreated_same_name_and_index",
                                 [](auto& s) {
                                     // Both counters drop to 0, below the earlier 1000 and 20.
                                     // This reads as a discontinuity although the name and index
                                     // are unchanged.
                                     s.in_octets = 0;
                                     s.out_packets = 0;
                                 },
                                 0, 300}));

// Index 2 is missing at 200, so its state is dropped. When it comes back at 300 it has nothing to
// compare with and is stamped 300, like the new index 3. Index 1, present throughout, keeps 0.
TEST(InterfaceSnapshot, RowsAbsentForOneRefreshOrNewAreStampedNow) {
    const auto first = build({sample(1, "lo"), sample(2)}, nullptr, 100);
    ASSERT_TRUE(first);
    const auto without = build({sample(1, "lo")}, &first->row_states, 200);
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->row_states.contains(2));
    const auto back =
        build({sample(1, "lo"), sample(2), sample(3, "veth0")}, &without->row_states, 300);
    ASSERT_TRUE(back);
    EXPECT_EQ(*cell(*back, if_entry, 9, 1), Value::time_ticks(0));
    EXPECT_EQ(*cell(*back, if_entry, 9, 2), Value::time_ticks(300));
    EXPECT_EQ(*cell(*back, if_entry, 9, 3), Value::time_ticks(300));
    EXPECT_EQ(*cell(*back, if_x_entry, 19, 3), Value::time_ticks(300));
}

} // namespace
} // namespace quarvel::agent::interfaces

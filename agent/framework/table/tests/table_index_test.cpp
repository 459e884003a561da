/*
 * Tests how a table's index values become OID suffix arcs, how suffixes are decoded back, and how
 * access texts are read. Small builders make TableIndex values by hand, so each case sets only the
 * syntax, the IMPLIED flag and the constraint. A parameterised suite feeds
 * TableSchema::encode_index a list of values and checks either the arcs or the exact error text.
 * validate_index_suffix is then checked on suffixes that must decode to exactly the listed
 * indexes, and is_readable_access and is_writable_access on spellings that differ in case and
 * separator.
 */
#include <gtest/gtest.h>

#include "agent/framework/table/table_schema.hpp"

namespace quarvel::agent::table {
namespace {

using mib::BaseSyntax;
namespace iv = index_value;

// The base goes both into the syntax and into the index's own base field. The type text is the
// base's name, so errors from these indexes read "Integer" and the like.
TableIndex index(std::string name, BaseSyntax base, bool implied = false,
                 std::optional<std::string> constraint = std::nullopt) {
    mib::Syntax syntax;
    syntax.type_text = std::string(mib::to_string(base));
    syntax.constraint = constraint;
    syntax.base = base;
    return TableIndex{std::move(name), syntax, implied, base};
}

// An index object of the SMIv1 NetworkAddress syntax, as atNetAddress.
TableIndex network_address(std::string name) {
    auto out = index(std::move(name), BaseSyntax::IpAddress);
    // Only the type text differs from a plain IpAddress index, and it matters: in
    // network_address_after_integer it adds the arc 1 before the four address arcs.
    out.syntax.type_text = "NetworkAddress";
    return out;
}

// The bytes 97, 98, 99, which are the arcs the cases below expect.
iv::OctetString abc() {
    return {{'a', 'b', 'c'}};
}

// One encode_index case. The label names the generated test and is what PrintTo shows in failures.
// arcs are compared only when error is empty; otherwise the full error text must match.
struct EncodeCase {
    std::string_view label;
    std::vector<TableIndex> indexes;
    std::vector<IndexValue> values;
    std::vector<std::uint32_t> arcs; // expected when error is empty
    std::string_view error;
    friend void PrintTo(const EncodeCase& c, std::ostream* out) { *out << c.label; }
};

class EncodeIndex : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeIndex, EncodesOrRefuses) {
    const auto& c = GetParam();
    // Module "M", table "fooTable" and no columns; the table name appears in the count error.
    const TableSchema schema{"M", "fooTable", c.indexes, {}};
    const auto got = schema.encode_index(c.values);
    if (c.error.empty()) {
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.arcs);
    } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().to_string(), c.error);
    }
}

// A plain OctetString is written as its length, then its bytes, so "abc" gives 3, 97, 98, 99, and
// IMPLIED drops the length. A non-IMPLIED OID {1, 3, 6} likewise gets its arc count, giving 3, 1,
// 3, 6, before the Counter32 7 as one arc. A negative Integer gets the same refusal as a value of
// the wrong kind. In implied_first the IMPLIED schema error wins over the count mismatch, since no
// values are given.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeIndex,
    ::testing::Values(
        EncodeCase{"string", {index("s", BaseSyntax::OctetString)}, {abc()}, {3, 97, 98, 99}, ""},
        EncodeCase{"implied_string",
                   {index("s", BaseSyntax::OctetString, true)},
                   {abc()},
                   {97, 98, 99},
                   ""},
        EncodeCase{"ip",
                   {index("a", BaseSyntax::IpAddress)},
                   {iv::IpAddress{{10, 0, 0, 1}}},
                   {10, 0, 0, 1},
                   ""},
        EncodeCase{"network_address_after_integer",
                   {index("i", BaseSyntax::Integer), network_address("n")},
                   {iv::Integer{3}, iv::IpAddress{{10, 24, 0, 50}}},
                   {3, 1, 10, 24, 0, 50},
                   ""},
        EncodeCase{"oid_then_unsigned",
                   {index("o", BaseSyntax::ObjectIdentifier), index("u", BaseSyntax::Counter32)},
                   {iv::Oid{{1, 3, 6}}, iv::Unsigned{7}},
                   {3, 1, 3, 6, 7},
                   ""},
        EncodeCase{"negative",
                   {index("i", BaseSyntax::Integer)},
                   {iv::Integer{-1}},
                   {},
                   "managed-object value is invalid: index i expects Integer"},
        EncodeCase{"kind_mismatch",
                   {index("i", BaseSyntax::Integer)},
                   {abc()},
                   {},
                   "managed-object value is invalid: index i expects Integer"},
        EncodeCase{"range",
                   {index("i", BaseSyntax::Integer, false, "(1..5)")},
                   {iv::Integer{6}},
                   {},
                   "managed-object value is invalid: value 6 violates Integer constraint (1..5)"},
        EncodeCase{"count",
                   {index("i", BaseSyntax::Integer)},
                   {iv::Integer{1}, iv::Integer{2}},
                   {},
                   "managed-object value is invalid: table fooTable requires 1 index values, "
                   "received 2"},
        EncodeCase{"implied_first",
                   {index("a", BaseSyntax::OctetString, true), index("b", BaseSyntax::Integer)},
                   {},
                   {},
                   "managed-object schema error: IMPLIED is only valid on the final table "
                   "index"}),
    [](const auto& info) { return std::string(info.param.label); });

// Each suffix must decode completely. Short input ({3, 97, 98}), leftover arcs ({1, 97, 5}),
// octets over 255 and Integer arcs above 2147483647 are refused. {0} is a valid empty string, and
// an IMPLIED OID accepts the empty suffix.
TEST(ValidateIndexSuffix, DecodesExactly) {
    const std::vector<TableIndex> string{index("s", BaseSyntax::OctetString)};
    const std::vector<TableIndex> integer{index("i", BaseSyntax::Integer)};
    const std::vector<TableIndex> oid_implied{index("o", BaseSyntax::ObjectIdentifier, true)};
    const std::vector<TableIndex> ip{index("a", BaseSyntax::IpAddress)};
    // A NetworkAddress needs its arc 1 before the address: {3, 2, ...} and a missing tag both
    // fail.
    const std::vector<TableIndex> network{index("i", BaseSyntax::Integer), network_address("n")};
    const std::vector<TableIndex> ticks{index("t", BaseSyntax::TimeTicks)};
    struct Case {
        const std::vector<TableIndex>& indexes;
        std::vector<std::uint32_t> suffix;
        bool valid;
    };
    // A TimeTicks index refuses even a single arc, and with no indexes only the empty suffix
    // passes.
    const Case cases[] = {
        {string, {3, 97, 98, 99}, true},
        {string, {3, 97, 98}, false},
        {string, {1, 97, 5}, false},
        {string, {1, 256}, false},
        {string, {0}, true},
        {integer, {2147483647}, true},
        {integer, {2147483648u}, false},
        {integer, {}, false},
        {oid_implied, {}, true},
        {oid_implied, {1, 3, 6}, true},
        {oid_implied, {3, 40}, false},
        {ip, {10, 0, 0, 1}, true},
        {ip, {10, 0, 0}, false},
        {ip, {10, 0, 0, 256}, false},
        {network, {3, 1, 10, 24, 0, 50}, true},
        {network, {3, 10, 24, 0, 50}, false},
        {network, {3, 2, 10, 24, 0, 50}, false},
        {network, {3, 1, 10, 24, 0}, false},
        {ticks, {1}, false},
        {{}, {}, true},
        {{}, {1}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validate_index_suffix(c.indexes, c.suffix), c.valid)
            << ::testing::PrintToString(c.suffix);
    }
}

// Case and the choice of hyphen or underscore do not matter, so "WRITE_only" is writable. An empty
// text counts as readable but not writable, and accessible-for-notify is neither.
TEST(AccessTexts, NormaliseBeforeComparing) {
    struct Case {
        std::string_view access;
        bool readable;
        bool writable;
    };
    const Case cases[] = {
        {"read-create", true, true},      {"read-write", true, true},
        {"read-only", true, false},       {"accessible-for-notify", false, false},
        {"not-accessible", false, false}, {"Write-Only", false, true},
        {"WRITE_only", false, true},      {"", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_readable_access(c.access), c.readable) << c.access;
        EXPECT_EQ(is_writable_access(c.access), c.writable) << c.access;
    }
}

} // namespace
} // namespace quarvel::agent::table

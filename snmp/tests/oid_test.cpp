/*
 * Exercises the Oid value type through its parser, ordering, tree navigation and storage. A table
 * of inputs runs through Oid::from_str and checks either the dotted rendering of the result or the
 * exact OidParseError message, so error wording is part of the contract. Further tests fix numeric
 * ordering and show that parent and appended ignore the rule on the first two arcs, while make and
 * validate_ber_root enforce it. The last tests check value semantics on both sides of the
 * inline-to-heap boundary of the arc storage.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "snmp/oid.hpp"

namespace quarvel::snmp {
namespace {

// One parser input with its expected outcome; ok chooses whether expected is compared with
// to_string() or with the error message.
struct ParseCase {
    std::string_view text;
    std::string_view expected; // dotted form, or the error text
    bool ok;
};

// Lets gtest name a failing parameter by its quoted input text rather than by the struct's raw
// bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

class OidParse : public testing::TestWithParam<ParseCase> {};

TEST_P(OidParse, ParsesOrFailsWithExactText) {
    const auto& c = GetParam();
    auto parsed = Oid::from_str(c.text);
    if (c.ok) {
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        EXPECT_EQ(parsed->to_string(), c.expected);
    } else {
        ASSERT_FALSE(parsed.has_value()) << parsed->to_string();
        EXPECT_EQ(parsed.error().message(), c.expected);
    }
}

// These messages are shared by from_str, make and validate_ber_root cases and must match character
// for character.
constexpr std::string_view kEmptyArc = "OID contains an empty arc";
constexpr std::string_view kFirst = "the first OID arc must be 0, 1, or 2";
constexpr std::string_view kSecond =
    "the second OID arc must be at most 39 when the first arc is 0 or 1";

// Blank or dot-only text is the root "."; leading white space and leading dots are dropped, but an
// empty arc inside or at the end fails; a plus sign is accepted and a minus is not; arcs must fit
// 32 bits (4294967295 parses, 4294967296 fails); a blank inside the text stays in its arc, hence
// "3 "; the first bad arc is reported, so "x" wins over the later overflow; the root rules apply
// even to one arc, as in "3".
INSTANTIATE_TEST_SUITE_P(
    Texts, OidParse,
    testing::Values(ParseCase{"", ".", true}, ParseCase{"   ", ".", true},
                    ParseCase{".", ".", true}, ParseCase{"  ...", ".", true},
                    ParseCase{".1.3.6.1", ".1.3.6.1", true}, ParseCase{"1.3.6.1", ".1.3.6.1", true},
                    ParseCase{" \t..1.3.6.1\n", ".1.3.6.1", true},
                    ParseCase{"\u00a01.3\u3000", ".1.3", true}, ParseCase{"1..3", kEmptyArc, false},
                    // Only well-formed UTF-8 is white space: an overlong space and a lead octet
                    // before a blank are text.
                    ParseCase{"\xC0\xA0"
                              "1.3",
                              "invalid numeric OID arc: \xC0\xA0"
                              "1",
                              false},
                    ParseCase{"\xC2 1.3", "invalid numeric OID arc: \xC2 1", false},
                    ParseCase{"1.3.", kEmptyArc, false}, ParseCase{"1.+3", ".1.3", true},
                    ParseCase{"1.-3", "invalid numeric OID arc: -3", false},
                    ParseCase{"1.+", "invalid numeric OID arc: +", false},
                    ParseCase{"1.4294967296", "invalid numeric OID arc: 4294967296", false},
                    ParseCase{"1.3 .6", "invalid numeric OID arc: 3 ", false},
                    ParseCase{"1.x.4294967296", "invalid numeric OID arc: x", false},
                    ParseCase{"3", kFirst, false}, ParseCase{"3.1", kFirst, false},
                    ParseCase{"1.40", kSecond, false}, ParseCase{"1.39", ".1.39", true},
                    ParseCase{"0", ".0", true}, ParseCase{"1", ".1", true},
                    ParseCase{"2", ".2", true}, ParseCase{"2.999", ".2.999", true},
                    ParseCase{"1.3.4294967295", ".1.3.4294967295", true}));

// Arcs compare as numbers, with a shorter prefix first: 9 sorts before 10, unlike text, and
// 2147483648 before 4294967295 shows unsigned comparison.
TEST(Oid, OrdersNumericallyWithPrefixFirst) {
    auto o = [](std::string_view t) {
        return *Oid::from_str(t);
    };
    // The empty Oid is the root and sorts before every other OID.
    EXPECT_LT(Oid{}, o("0"));
    EXPECT_LT(o("1.3"), o("1.3.0"));
    EXPECT_LT(o("1.3.0"), o("1.3.6"));
    EXPECT_LT(o("1.3.6"), o("1.4"));
    EXPECT_LT(o("1.3.9"), o("1.3.10"));
    EXPECT_LT(o("1.3.2147483648"), o("1.3.4294967295"));
}

TEST(Oid, ParentAndAppendedSkipRootRule) {
    EXPECT_FALSE(Oid{}.parent().has_value());
    EXPECT_EQ(Oid{1}.parent(), Oid{});
    // appended accepts arcs that make refuses ({3, 1} breaks the first-arc rule) and returns a new
    // Oid, leaving base unchanged.
    EXPECT_EQ(Oid{}.appended({3, 1}).to_string(), ".3.1");
    std::vector<std::uint32_t> tail{5, 6};
    Oid base{1, 3};
    EXPECT_EQ(base.appended(tail), (Oid{1, 3, 5, 6}));
    EXPECT_EQ(base, (Oid{1, 3}));
    EXPECT_EQ(Oid::make({3, 1}).error().message(), kFirst);
    EXPECT_EQ(Oid::make({1, 3, 6}), (Oid{1, 3, 6}));
    // An empty arc list gives no message; 0.40 gives the second-arc message.
    EXPECT_FALSE(Oid::validate_ber_root({}).has_value());
    EXPECT_EQ(Oid::validate_ber_root(std::vector<Oid::Arc>{0, 40}), kSecond);
    EXPECT_TRUE((Oid{1, 3, 6}.starts_with(Oid{1, 3})));
    EXPECT_FALSE((Oid{1, 3}.starts_with(Oid{1, 3, 6})));
}

// Copies, moves and growth across the inline and heap storage keep the arcs and leave sources
// independent.
TEST(Oid, StorageKeepsArcsAcrossCopiesMovesAndGrowth) {
    // These lengths sit on both sides of kInlineArcs, so the arcs move between inline and heap
    // storage.
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, Oid::kInlineArcs,
                               Oid::kInlineArcs + 1, std::size_t{200}}) {
        std::vector<Oid::Arc> arcs(length);
        for (std::size_t i = 0; i < length; ++i) {
            // Arcs count down from the largest 32-bit value, so each one differs and uses the full
            // width; the span constructor accepts them despite the root rule.
            arcs[i] = static_cast<Oid::Arc>(4294967295u - i);
        }
        const Oid original(arcs);
        ASSERT_TRUE(std::ranges::equal(original.arcs(), arcs)) << length;

        Oid copy = original;
        Oid moved = std::move(copy);
        EXPECT_EQ(moved, original);
        EXPECT_TRUE(copy.empty());
        copy = moved;
        // Growing copy must leave moved untouched, which shows the assignment gave copy storage of
        // its own.
        copy.push_back(7);
        EXPECT_EQ(copy.size(), length + 1);
        EXPECT_EQ(copy.back(), 7u);
        EXPECT_EQ(moved, original) << "a copy shares nothing with its source";
        EXPECT_LT(original, copy);
        // copy is original plus one arc, so original is both its parent and smaller.
        EXPECT_EQ(copy.parent(), original);

        Oid assigned{1, 3};
        assigned = std::move(moved);
        EXPECT_EQ(assigned, original);
        const Oid& alias = assigned;
        // Self-assignment through a reference must keep the arcs.
        assigned = alias;
        EXPECT_EQ(assigned, original);

        Oid built;
        for (Oid::Arc arc : arcs) {
            built.push_back(arc);
        }
        EXPECT_EQ(built, original);
        // resize pads with zero arcs when it grows and drops trailing arcs when it shrinks.
        built.resize(length + 2);
        EXPECT_EQ(built[length + 1], 0u);
        built.resize(1);
        EXPECT_EQ(built.size(), 1u);
    }
}

TEST(OidParseError, DisplaysTheTextAndDebugsWithTheTypeName) {
    auto parsed = Oid::from_str("1..3");
    ASSERT_FALSE(parsed.has_value());
    const OidParseError& error = parsed.error();
    EXPECT_EQ(error.message(), kEmptyArc);
    std::ostringstream debug;
    // message() is the bare text, while streaming wraps it as OidParseError("...").
    debug << error;
    EXPECT_EQ(debug.str(), "OidParseError(\"OID contains an empty arc\")");
}

} // namespace
} // namespace quarvel::snmp

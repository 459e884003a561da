/*
 * Tests validate_syntax_value() on a table of syntaxes and values: each case is either accepted or
 * refused with an exact error text. It also tests constraint_bound() on single bound texts. Cases
 * are built with the syntax() helper and run as one parameterized test, named by their labels.
 */
#include <gtest/gtest.h>

#include "agent/framework/table/syntax_validation.hpp"

namespace quarvel::agent::table {
namespace {

using mib::BaseSyntax;
using snmp::Value;

// Builds a resolved Syntax from its parts. A constraint that contains "SIZE" is stored as the size
// as well, so SIZE cases carry it in both fields.
mib::Syntax syntax(BaseSyntax base, std::string type_text,
                   std::optional<std::string> constraint = std::nullopt,
                   std::map<std::string, std::string> enumeration = {}) {
    mib::Syntax s;
    s.type_text = std::move(type_text);
    s.constraint = constraint;
    if (constraint && constraint->find("SIZE") != std::string::npos) {
        s.size = constraint;
    }
    s.enumeration = std::move(enumeration);
    s.base = base;
    return s;
}

// An empty error means the value must be accepted. PrintTo prints only the label, so gtest names a
// failing case by it instead of dumping the struct.
struct Case {
    std::string_view label;
    mib::Syntax syntax;
    Value value;
    std::string error; // empty: accepted
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }
};

class ValidateSyntaxValue : public ::testing::TestWithParam<Case> {};

TEST_P(ValidateSyntaxValue, AcceptsOrRefusesWithText) {
    const auto& c = GetParam();
    const auto result = validate_syntax_value(c.syntax, c.value);
    if (c.error.empty()) {
        // The streamed error() is evaluated only when the expectation fails, that is, only when
        // result holds an error.
        EXPECT_TRUE(result) << result.error();
    } else {
        // ASSERT ends the test here, so error() is never read from a successful result.
        ASSERT_FALSE(result);
        // The whole text is compared, so any change in wording, or in how a constraint is echoed
        // back, breaks these cases.
        EXPECT_EQ(result.error().to_string(), c.error);
    }
}

// Seven, written with more leading zeros than an alternative is usually long.
const std::string long_seven = std::string(80, '0') + "7";
// Enumeration keys are number texts. The enum_textual case shows that a key "01" does not match
// integer 1, so keys are compared as written.
const std::map<std::string, std::string> up_down{{"1", "up"}, {"2", "down"}};
// Size cases depend only on the length: n bytes of 'x'.
const auto octets = [](std::size_t n) {
    return Value::octet_string(snmp::Bytes(n, 'x'));
};

// What the cases establish: a value of another type is refused, though BITS takes an octet string
// and Unsigned32 a Gauge32. Ranges are inclusive, and "|" separates alternatives. MIN, and the
// full Integer32 and Counter64 ranges, are accepted. A constraint that does not read as a range
// (leading blank, "(foo)", hex) is not enforced. A bound with 80 leading zeros still reads as 7.
// SIZE counts octets, or arcs for an OID, and is ignored for an INTEGER.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateSyntaxValue,
    ::testing::Values(
        Case{"bits", syntax(BaseSyntax::Bits, "BITS"), Value::octet_string("a"), ""},
        Case{"unsigned", syntax(BaseSyntax::Unsigned32, "Unsigned32"), Value::gauge32(5), ""},
        Case{"counter_as_gauge", syntax(BaseSyntax::Gauge32, "Gauge32"), Value::counter32(1),
             "managed-object value is invalid: expected Gauge32, received Counter32"},
        Case{"null", syntax(BaseSyntax::Integer, "INTEGER"), Value::null(),
             "managed-object value is invalid: expected Integer, received NULL"},
        Case{"exception", syntax(BaseSyntax::OctetString, "OCTET STRING"),
             Value::no_such_instance(),
             "managed-object value is invalid: expected OctetString, received noSuchInstance"},
        Case{"unknown", syntax(BaseSyntax::Opaque, "Opaque"), Value::unknown(0x99, {}),
             "managed-object value is invalid: expected Opaque, received Unknown"},
        Case{"unresolved",
             [] {
                 // Clearing base while keeping type_text makes the syntax unresolved. That yields
                 // a schema error naming FooType, not a value error.
                 auto s = syntax(BaseSyntax::Integer, "FooType");
                 s.base.reset();
                 return s;
             }(),
             Value::integer(1), "managed-object schema error: syntax FooType is unresolved"},
        Case{"enum_ok", syntax(BaseSyntax::Integer, "INTEGER", "{up (1), down (2)}", up_down),
             Value::integer(2), ""},
        Case{"enum_bad", syntax(BaseSyntax::Integer, "INTEGER", "{up (1), down (2)}", up_down),
             Value::integer(3),
             "managed-object value is invalid: integer 3 is not an allowed enumeration for "
             "INTEGER"},
        Case{"enum_textual", syntax(BaseSyntax::Integer, "INTEGER", std::nullopt, {{"01", "a"}}),
             Value::integer(1),
             "managed-object value is invalid: integer 1 is not an allowed enumeration for "
             "INTEGER"},
        Case{"range_top", syntax(BaseSyntax::Integer, "INTEGER", "(0..65535)"),
             Value::integer(65535), ""},
        Case{"range_over", syntax(BaseSyntax::Integer, "PortNumber", "(0..65535)"),
             Value::integer(65536),
             "managed-object value is invalid: value 65536 violates PortNumber constraint "
             "(0..65535)"},
        Case{"alternatives_hit", syntax(BaseSyntax::Integer, "INTEGER", "(1..10 | 20)"),
             Value::integer(20), ""},
        Case{"alternatives_miss", syntax(BaseSyntax::Integer, "INTEGER", "(1..10 | 20)"),
             Value::integer(15),
             "managed-object value is invalid: value 15 violates INTEGER constraint (1..10 | 20)"},
        Case{"min", syntax(BaseSyntax::Integer, "INTEGER", "(MIN..0)"), Value::integer(-5), ""},
        Case{"full_int", syntax(BaseSyntax::Integer, "INTEGER", "(-2147483648..2147483647)"),
             Value::integer(std::numeric_limits<std::int32_t>::min()), ""},
        Case{"counter64", syntax(BaseSyntax::Counter64, "Counter64", "(0..18446744073709551615)"),
             Value::counter64(~std::uint64_t{0}), ""},
        Case{"leading_blank", syntax(BaseSyntax::Integer, "INTEGER", " (0..1)"), Value::integer(7),
             ""},
        Case{"unreadable", syntax(BaseSyntax::Integer, "INTEGER", "(foo)"), Value::integer(7), ""},
        Case{"long_bound", syntax(BaseSyntax::Integer, "INTEGER", "(" + long_seven + "..9)"),
             Value::integer(6),
             "managed-object value is invalid: value 6 violates INTEGER constraint (" + long_seven +
                 "..9)"},
        Case{"hex", syntax(BaseSyntax::Integer, "INTEGER", "('ff'h)"), Value::integer(7), ""},
        Case{"size_over", syntax(BaseSyntax::OctetString, "DisplayString", "(SIZE (0..4))"),
             octets(5),
             "managed-object value is invalid: value 5 violates SIZE constraint ( (0..4))"},
        Case{"size_alternative", syntax(BaseSyntax::OctetString, "X", "(SIZE (4 | 16))"),
             octets(16), ""},
        Case{"size_alternative_miss", syntax(BaseSyntax::OctetString, "X", "(SIZE (4 | 16))"),
             octets(5),
             "managed-object value is invalid: value 5 violates SIZE constraint ( (4 | 16))"},
        Case{"oid_size", syntax(BaseSyntax::ObjectIdentifier, "X", "(SIZE (0..2))"),
             Value::object_identifier(snmp::Oid{1, 3, 6}),
             "managed-object value is invalid: value 3 violates SIZE constraint ( (0..2))"},
        Case{"size_not_range", syntax(BaseSyntax::Integer, "X", "(SIZE (0..4))"), Value::integer(9),
             ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The second argument is what "MAX" reads as, and the word matches ignoring case; a leading sign
// is accepted, and "-0" reads as zero.
TEST(ConstraintBound, ReadsNumbersAndOpenEnds) {
    EXPECT_EQ(constraint_bound("mAx", 7), Int128{7});
    EXPECT_EQ(constraint_bound("+12", 0), Int128{12});
    EXPECT_EQ(constraint_bound("-0", 0), Int128{0});
    // The least Int128 value reads back exactly. The same digits without the sign, one past the
    // largest Int128, are refused.
    EXPECT_EQ(to_decimal(*constraint_bound("-170141183460469231731687303715884105728", 0)),
              "-170141183460469231731687303715884105728");
    EXPECT_FALSE(constraint_bound("170141183460469231731687303715884105728", 0));
    // Empty text, a bare sign, trailing characters, a longer word and a leading blank are all
    // refused.
    for (const auto* bad : {"", "-", "+", "1x", "MAXI", " 1"}) {
        EXPECT_FALSE(constraint_bound(bad, 0)) << bad;
    }
}

} // namespace
} // namespace quarvel::agent::table

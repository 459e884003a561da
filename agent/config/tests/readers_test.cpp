/*
 * Checks the low-level readers that turn attribute text into values, each called directly on an
 * XmlElement built in place. Results and errors are reduced to one string each, so cases compare
 * plain text: full messages carry the 'invalid agent configuration: ' prefix, while parse_integer
 * returns only the bare reason. The table test routes cases by name through run_reader, which
 * fixes each reader's key, default and bounds, and expands a leading '!' in the expected text to
 * that prefix. The remaining tests cover value splitting, octet counting, hex octets, engine IDs
 * and child path resolution.
 */
#include <gtest/gtest.h>

#include "agent/config/readers.hpp"

namespace quarvel::agent::config {
namespace {

XmlElement element_with(std::string key, std::string value) {
    // A properties element holding one attribute, enough for any reader that looks up one key.
    return XmlElement("properties", {{std::move(key), std::move(value)}});
}

template <typename T>
std::string outcome(const Result<T>& result) {
    if (!result) {
        return result.error().message();
    }
    // A bool prints as 'true' or 'false' rather than std::to_string's '1' or '0'.
    if constexpr (std::is_same_v<T, bool>) {
        return *result ? "true" : "false";
    } else {
        return std::to_string(*result);
    }
}

// These reasons appear alone from parse_integer and after 'invalid <key>: ' in reader messages,
// e.g. 'invalid k: number too large to fit in target type'.
constexpr std::string_view above_range = "number too large to fit in target type";
constexpr std::string_view below_range = "number too small to fit in target type";
constexpr std::string_view bad_digit = "invalid digit found in string";

struct IntegerCase {
    std::string_view text;
    std::string expected;
};

TEST(IntegerText, FollowsTheTextRuleForEveryWidth) {
    // zero only carries the integer type; its value is never used.
    auto check = [](auto zero, std::initializer_list<IntegerCase> cases) {
        using T = decltype(zero);
        for (const auto& c : cases) {
            auto value = parse_integer<T>(c.text);
            auto got = value ? std::to_string(*value) : std::string(value.error());
            EXPECT_EQ(got, c.expected) << c.text;
        }
    };
    // For unsigned types a leading '+' is accepted but '-' is a digit error, not a below-range
    // error; embedded spaces and a 0x prefix are also digit errors, and empty text has its own
    // reason.
    check(std::uint8_t{}, {{"+42", "42"},
                           {"255", "255"},
                           {"256", std::string(above_range)},
                           {"-5", std::string(bad_digit)},
                           {"+", std::string(bad_digit)},
                           {"-", std::string(bad_digit)},
                           {"1 000", std::string(bad_digit)},
                           {"0x10", std::string(bad_digit)},
                           {"", "cannot parse integer from empty string"}});
    check(std::uint16_t{}, {{"65535", "65535"}, {"70000", std::string(above_range)}});
    // Only signed types report below_range, here at one under the smallest int32.
    check(std::int32_t{}, {{"-5", "-5"},
                           {"+42", "42"},
                           {"-2147483648", "-2147483648"},
                           {"-2147483649", std::string(below_range)},
                           {"2147483648", std::string(above_range)},
                           {"-", std::string(bad_digit)},
                           {"--1", std::string(bad_digit)}});
    check(std::uint32_t{},
          {{"4294967295", "4294967295"}, {"4294967296", std::string(above_range)}});
    // Text far beyond the type still reports above_range rather than a digit error.
    check(std::uint64_t{}, {{"18446744073709551615", "18446744073709551615"},
                            {"18446744073709551616", std::string(above_range)},
                            {"99999999999999999999999999999999999999", std::string(above_range)}});
}

TEST(Readers, PropertyTrimsAndTreatsBlankAsAbsent) {
    // Trimming removes Unicode spaces too: tab, no-break space and ideographic space at the ends,
    // while the inner space stays.
    EXPECT_EQ(property(element_with("k", " \t v w\u00a0\u3000"), "k"), "v w");
    // A value of only whitespace (here an em space) reads as absent, the same as a missing key.
    EXPECT_EQ(property(element_with("k", " \u2003 "), "k"), std::nullopt);
    EXPECT_EQ(property(element_with("k", "x"), "other"), std::nullopt);
}

TEST(Readers, RequiredAttributeIsUntrimmedAndNamesTheElement) {
    auto sink = XmlElement("trapSink", {{"hostname", " h "}});
    // Unlike property, this keeps surrounding spaces; a missing attribute names the element's tag.
    EXPECT_EQ(required_attribute(sink, "hostname"), " h ");
    EXPECT_EQ(required_attribute(sink, "port").error().message(),
              "invalid agent configuration: <trapSink> is missing port");
}

struct ReaderCase {
    std::string_view name;
    std::optional<std::string> value; // nothing: the attribute is absent
    // A leading '!' stands for a failure message without its common prefix.
    std::string expected;
};

void PrintTo(const ReaderCase& c, std::ostream* out) {
    *out << c.name << '=' << c.value.value_or("(absent)");
}

class ReaderTable : public testing::TestWithParam<ReaderCase> {};

// Fixes each reader's key 'k', default and bounds; any name not matched, including 'count', runs
// the bounded usize reader with default 4 and bounds 1 to 64.
std::string run_reader(std::string_view name, const XmlElement& e) {
    if (name == "port") {
        return outcome(parse_property_or<std::uint16_t>(e, "k", 161));
    }
    if (name == "limit") {
        return outcome(parse_positive_limit(e, "k", 64));
    }
    if (name == "switch") {
        return outcome(parse_yes_no_or(e, "k", true));
    }
    if (name == "interval") {
        return outcome(parse_interval_millis(e, "k", 1000));
    }
    if (name == "millis") {
        return outcome(parse_bounded_millis(e, "k", 10000, 1000, 60000));
    }
    return outcome(parse_bounded_usize(e, "k", 4, 1, 64));
}

TEST_P(ReaderTable, ReadsOrFailsWithItsText) {
    const auto& c = GetParam();
    // An absent value gives an element with no attributes, exercising the default path.
    auto e = c.value ? element_with("k", *c.value) : XmlElement("properties", {});
    auto expected = c.expected.starts_with("!")
                        ? "invalid agent configuration: " + c.expected.substr(1)
                        : c.expected;
    EXPECT_EQ(run_reader(c.name, e), expected);
}

// Blank text takes the default for port, interval and count, but fails for switch, whose accepted
// words are yes, no, true and false in any case.
INSTANTIATE_TEST_SUITE_P(
    All, ReaderTable,
    testing::Values(
        ReaderCase{"port", std::nullopt, "161"}, ReaderCase{"port", "   ", "161"},
        ReaderCase{"port", " +8161 ", "8161"},
        ReaderCase{"port", "70000", "!invalid k: number too large to fit in target type"},
        ReaderCase{"limit", std::nullopt, "64"}, ReaderCase{"limit", "1", "1"},
        ReaderCase{"limit", "0", "!k must be greater than zero"},
        ReaderCase{"limit", "-1", "!invalid k: invalid digit found in string"},
        ReaderCase{"switch", std::nullopt, "true"}, ReaderCase{"switch", " TRUE ", "true"},
        ReaderCase{"switch", " No ", "false"}, ReaderCase{"switch", "yes", "true"},
        ReaderCase{"switch", "false", "false"},
        ReaderCase{"switch", "", "!k must be yes, no, true, or false"},
        ReaderCase{"switch", "  ", "!k must be yes, no, true, or false"},
        ReaderCase{"switch", "1", "!k must be yes, no, true, or false"},
        ReaderCase{"switch", "on", "!k must be yes, no, true, or false"},
        ReaderCase{"interval", "", "1000"}, ReaderCase{"interval", "100", "100"},
        ReaderCase{"interval", "3600000", "3600000"},
        ReaderCase{"interval", "99", "!k must be between 100 and 3600000 milliseconds"},
        ReaderCase{"interval", "3600001", "!k must be between 100 and 3600000 milliseconds"},
        ReaderCase{"millis", "999", "!k must be between 1000 and 60000 milliseconds"},
        ReaderCase{"millis", "60000", "60000"}, ReaderCase{"count", " ", "4"},
        ReaderCase{"count", "65", "!k must be between 1 and 64"},
        ReaderCase{"count", "x", "!invalid k: invalid digit found in string"}));

TEST(Readers, SplitValuesCutsAtBothSeparators) {
    // Both ',' and ';' separate; pieces are trimmed and empty pieces dropped, so text holding only
    // separators gives an empty list.
    EXPECT_EQ(split_values(",,;"), std::vector<std::string>{});
    EXPECT_EQ(split_values("a;b,c"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(split_values(" alpha ; ,beta,"), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(split_values(""), std::vector<std::string>{});
}

TEST(Readers, AdminStringCountsOctets) {
    std::string sixteen;
    // Sixteen e-acute characters are 32 UTF-8 octets, exactly the maximum; one more makes 34
    // octets, rejected though only 17 characters.
    for (int i = 0; i < 16; ++i) {
        sixteen += "\u00e9";
    }
    EXPECT_TRUE(validate_admin_string(sixteen, 1, 32, "user name"));
    EXPECT_EQ(validate_admin_string(sixteen + "\u00e9", 1, 32, "user name").error().message(),
              "invalid agent configuration: user name must contain 1 through 32 UTF-8 octets");
    // Empty text is below the minimum of one octet.
    EXPECT_FALSE(validate_admin_string("", 1, 32, "user name"));
}

struct HexCase {
    std::string_view text;
    std::string expected; // hex digits of the octets, or the error text
};

std::string hex_outcome(const Result<snmp::Bytes>& result) {
    if (!result) {
        return result.error().message();
    }
    std::string out;
    for (auto octet : *result) {
        out += fmt::format("{:02X}", octet);
    }
    return out;
}

TEST(Readers, HexOctets) {
    const std::string even = "invalid agent configuration: key must contain an even number of "
                             "hexadecimal digits";
    const std::string invalid = "invalid agent configuration: key contains invalid hexadecimal";
    // 0x prefixes and ':', '-' and space separators are ignored, case does not matter and empty
    // text gives no octets; an odd digit count has its own message, while a tab or a non-ASCII
    // character is invalid hex.
    const HexCase cases[] = {
        {"0x0a 0x0B", "0A0B"}, {"", ""},           {"0A:0b-Cc", "0A0BCC"},
        {"abc", even},         {"zz", invalid},    {"\u00e9", invalid},
        {"a\u00e9b", invalid}, {"0a\tb", invalid}, {"00x0X0", "00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex_outcome(parse_hex_octets(c.text, "key")), c.expected) << c.text;
    }
}

TEST(Readers, EngineId) {
    const std::string length =
        "invalid agent configuration: engineID must contain 5 to 32 hexadecimal octets";
    const std::string invalid =
        "invalid agent configuration: engineID contains invalid hexadecimal";
    // Engine IDs use the same separators and 0x prefix but must hold 5 to 32 octets: four octets
    // and 33 octets fail on length, 32 pass.
    const HexCase cases[] = {
        {"80:00:E5:5A:05:01", "8000E55A0501"},
        {"0x8000E55A0501", "8000E55A0501"},
        {"80 00 e5 5a 05", "8000E55A05"},
        {"80000000", length},
        {std::string_view("0102030405060708091011121314151617181920212223242526272829303132"),
         "0102030405060708091011121314151617181920212223242526272829303132"},
        {"010203040506070809101112131415161718192021222324252627282930313233", length},
        {"zz00000000", invalid},
        {"\u00e9\u00e9000000", invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex_outcome(parse_engine_id(c.text)), c.expected) << c.text;
    }
}

TEST(Readers, ChildPaths) {
    // An absolute path is trimmed and kept as is; a relative one is joined under the base, and an
    // empty base leaves it unchanged.
    EXPECT_EQ(resolve_child_path("conf", " /var/lib/mibs "), "/var/lib/mibs");
    EXPECT_EQ(resolve_child_path("conf", "mibs"), "conf/mibs");
    EXPECT_EQ(resolve_child_path("", "mibs"), "mibs");
}

} // namespace
} // namespace quarvel::agent::config

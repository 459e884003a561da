/*
 * Tests the UTF-8 helpers against fixed tables of octets. Validation accepts only the shortest
 * form of each scalar value. Lossy conversion puts one replacement character in place of each
 * maximal invalid subpart. The file also covers decoding the first or the last code point with its
 * length, truncating to a character boundary, and encoding at every length bound. Cases are
 * written either as spaced hex through hex() or as escaped string literals.
 */
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "snmp/tests/hex.hpp"
#include "snmp/utf8.hpp"

namespace quarvel::snmp {
namespace {

using testing_hex::hex;

// Overlong forms, surrogates, values above U+10FFFF, stray or missing continuation octets and the
// octet FF are all rejected, as is any sequence that does not end its character.
TEST(Utf8, AcceptsShortestFormsOnly) {
    struct Case {
        std::string_view octets;
        bool valid;
    };
    // Each octets string is space-separated hex that hex() turns into bytes. The empty string is
    // valid.
    const Case cases[] = {
        {"", true},
        {"41 42", true},
        {"c3 a9", true},        // U+00E9
        {"e2 82 ac", true},     // U+20AC
        {"f0 9f 98 80", true},  // U+1F600
        {"f4 8f bf bf", true},  // U+10FFFF
        {"c0 80", false},       // overlong NUL
        {"e0 80 80", false},    // overlong
        {"f0 80 80 80", false}, // overlong
        {"ed a0 80", false},    // surrogate
        {"f4 90 80 80", false}, // above U+10FFFF
        {"80", false},          // lone continuation
        {"c3", false},          // truncated
        {"e2 82", false},       // truncated
        {"e2 28 a1", false},    // bad continuation
        {"ff", false},
    };
    for (const auto& c : cases) {
        // Streaming the hex text names the failing case in the test output.
        EXPECT_EQ(is_valid_utf8(hex(c.octets)), c.valid) << c.octets;
    }
}

// One input and the exact output expected from to_utf8_lossy.
struct LossyCase {
    std::string_view input;
    std::string_view expected;
};

class Utf8Lossy : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    EXPECT_EQ(to_utf8_lossy(GetParam().input), GetParam().expected);
}

// EF BF BD is the UTF-8 encoding of U+FFFD. "a\xFF" "b" is split into two literals because a hex
// escape keeps consuming hex digits, so "\xFFb" would be read as a single escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Lossy,
    ::testing::Values(LossyCase{"", ""}, LossyCase{"db-01", "db-01"},
                      LossyCase{"caf\xC3\xA9", "caf\xC3\xA9"},
                      LossyCase{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                      LossyCase{"a\xFF"
                                "b",
                                "a\xEF\xBF\xBD"
                                "b"},
                      // A truncated three-octet sequence is one replacement.
                      LossyCase{"\xE2\x82x", "\xEF\xBF\xBDx"},
                      // Overlong form and surrogate: each octet is its own invalid subpart.
                      LossyCase{"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      LossyCase{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      LossyCase{"\xF4\x90\x80\x80",
                                "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}));

// decode_utf8 reads only the first sequence and ignores what follows, so the euro sign has length
// 3. Empty input and a lone continuation octet give no value.
TEST(Utf8Decode, GivesCodePointAndLength) {
    const auto decoded = decode_utf8("\xE2\x82\xAC rest");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->value, U'\u20AC');
    EXPECT_EQ(decoded->length, 3u);
    EXPECT_FALSE(decode_utf8(""));
    EXPECT_FALSE(decode_utf8("\x80"));
}

// kept is the prefix length expected for text cut at limit octets.
struct CutCase {
    std::string text;
    std::size_t limit;
    std::size_t kept;
};

// The result is the longest prefix of at most limit octets that ends on a character boundary. For
// example, 254 'a' followed by C3 A9 at limit 255 puts the character on octets 255 and 256, so 254
// octets are kept.
TEST(TruncateUtf8, EndsOnACharacterBoundary) {
    const CutCase cases[] = {
        {"abc", 5, 3},
        {"abc", 2, 2},
        {"ab\xC3\xA9", 3, 2}, // inside the two-octet character
        {"ab\xC3\xA9", 4, 4},
        {"\xF0\x9F\x98\x80x", 3, 0}, // no boundary but the start
        {"", 0, 0},
        {std::string(255, 'a'), 255, 255},
        {std::string(300, 'a'), 255, 255},
        // A two-octet character on octets 255 and 256 is dropped whole.
        {std::string(254, 'a') + "\xC3\xA9x", 255, 254},
        {std::string(253, 'a') + "\xC3\xA9x", 255, 255},
        {std::string(253, 'a') + "\xF0\x9F\x98\x80", 255, 253},
    };
    for (const auto& [text, limit, kept] : cases) {
        // The expectation is written as a substr of the same text, so the case table only needs
        // the count to keep.
        EXPECT_EQ(truncate_utf8(text, limit), std::string_view(text).substr(0, kept))
            << text << " " << limit;
    }
}

struct LastCase {
    std::string_view text;
    std::optional<CodePoint> last;
};

// decode_last_utf8 yields a value only when the final octets form one well-formed sequence. In E2
// 80 80 80 the last 80 belongs to no sequence, so there is no value even though a whole character
// comes before it.
TEST(Utf8Decode, DecodesTheSequenceThatEndsTheText) {
    const LastCase cases[] = {
        {"", std::nullopt},
        {"AB", CodePoint{U'B', 1}},
        {"A\xC3\xA9", CodePoint{0xE9, 2}},
        {"\xE3\x80\x80", CodePoint{0x3000, 3}},
        {"A\xF0\x9F\x98\x80", CodePoint{0x1F600, 4}},
        {"\xE2\x80\x80\x80", std::nullopt}, // a stray continuation after a whole sequence
        {"A\x80", std::nullopt},            // a lone continuation
        {"A\xE3\x80", std::nullopt},        // truncated
        {"\xC0\xA0", std::nullopt},         // overlong space
        {"\xED\xA0\x80", std::nullopt},     // surrogate
        {"\x80\x80\x80\x80", std::nullopt}, // continuations only
    };
    for (const auto& [text, expected] : cases) {
        const auto last = decode_last_utf8(text);
        ASSERT_EQ(last.has_value(), expected.has_value()) << text;
        if (last) {
            EXPECT_EQ(last->value, expected->value) << text;
            EXPECT_EQ(last->length, expected->length) << text;
        }
    }
}

TEST(Utf8Encode, WritesEachLengthAtItsBounds) {
    // The NUL case needs an explicit length, because a view built from a plain "\0" literal stops
    // at the NUL and is empty.
    const std::pair<char32_t, std::string_view> cases[] = {
        {0x00, std::string_view("\0", 1)},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [value, octets] : cases) {
        // Starting from "x" checks that append_utf8 appends and does not overwrite.
        std::string out = "x";
        append_utf8(out, value);
        // The cast prints the value as a number, since C++20 deletes streaming char32_t to an
        // ostream.
        EXPECT_EQ(out, "x" + std::string(octets)) << static_cast<std::uint32_t>(value);
    }
}

// The same validation checks, applied to plain string literals instead of octets built by hex().
TEST(Utf8, TextFormValidates) {
    EXPECT_TRUE(is_valid_utf8("plain \u00e9\u20ac\U0001F600"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
}

} // namespace
} // namespace quarvel::snmp

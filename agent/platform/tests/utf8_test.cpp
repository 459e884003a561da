/*
 * Tests the UTF-8 helpers: lossy conversion that replaces each maximal invalid subpart with the
 * replacement character, truncation to an octet limit that never splits a character, and decoding
 * of one leading code point with its octet length.
 */
#include <gtest/gtest.h>

#include "agent/platform/utf8.hpp"

namespace quarvel::agent::platform {
namespace {

struct LossyCase {
    std::string_view input;
    std::string_view expected;
};

class Utf8Lossy : public ::testing::TestWithParam<LossyCase> {};

// Valid input, whether empty, ASCII, or two- and four-octet characters, passes through unchanged;
// each invalid subpart becomes one three-octet replacement.
TEST_P(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    EXPECT_EQ(to_utf8_lossy(GetParam().input), GetParam().expected);
}

// In the last case, F4 followed by 90 would go past the largest code point, so none of the four
// octets starts a valid sequence and each is replaced on its own.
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

struct TruncateCase {
    std::string_view label;
    std::string text;
    std::size_t kept;
    // Prints only the label, so a failing case holding hundreds of octets is named briefly in the
    // test output.
    friend void PrintTo(const TruncateCase& c, std::ostream* out) { *out << c.label; }
};

class Utf8Truncate : public ::testing::TestWithParam<TruncateCase> {};

TEST_P(Utf8Truncate, CutsAtTheLastCharacterBoundary) {
    const auto& c = GetParam();
    // The limit is fixed at 255 octets; kept is the expected prefix length.
    EXPECT_EQ(truncate_utf8(c.text, 255), std::string_view(c.text).substr(0, c.kept));
}

// For two_octets_inside, 253 + 2 = 255 octets fit, so only the x is cut; for four_octets_across,
// 253 + 4 = 257, so the whole character goes and 253 remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Truncate,
    ::testing::Values(TruncateCase{"short", "eth0", 4},
                      TruncateCase{"exactly_the_limit", std::string(255, 'a'), 255},
                      TruncateCase{"ascii_300", std::string(300, 'a'), 255},
                      // A two-octet character on octets 255 and 256 is dropped whole.
                      TruncateCase{"two_octets_across", std::string(254, 'a') + "\xC3\xA9x", 254},
                      TruncateCase{"two_octets_inside", std::string(253, 'a') + "\xC3\xA9x", 255},
                      TruncateCase{"four_octets_across", std::string(253, 'a') + "\xF0\x9F\x98\x80",
                                   253}));

TEST(Utf8Decode, GivesCodePointAndLength) {
    // E2 82 AC is one three-octet character; decoding stops after it and ignores " rest".
    const auto decoded = decode_utf8("\xE2\x82\xAC rest");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->value, U'\u20AC');
    EXPECT_EQ(decoded->length, 3u);
    // Empty input and a lone continuation octet 0x80 both give no value.
    EXPECT_FALSE(decode_utf8(""));
    EXPECT_FALSE(decode_utf8("\x80"));
}

struct CutCase {
    std::string_view text;
    std::size_t limit;
    std::string_view prefix;
};

TEST(TruncateUtf8, EndsOnACharacterBoundary) {
    // The limit counts octets, not characters; text shorter than the limit is returned whole, and
    // a limit of 0 on empty text gives empty text.
    const CutCase cases[] = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"ab\xC3\xA9", 3, "ab"}, // inside the two-octet character
        {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
        {"\xF0\x9F\x98\x80x", 3, ""}, // no boundary but the start
        {"", 0, ""},
    };
    for (const auto& [text, limit, prefix] : cases) {
        EXPECT_EQ(truncate_utf8(text, limit), prefix) << text << " " << limit;
    }
}

} // namespace
} // namespace quarvel::agent::platform

#include <string>

#include <gtest/gtest.h>

#include "snmp/tests/hex.hpp"
#include "snmp/utf8.hpp"

namespace quarvel::snmp {
namespace {

using testing_hex::hex;

TEST(Utf8, AcceptsShortestFormsOnly) {
    struct Case {
        std::string_view octets;
        bool valid;
    };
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
        EXPECT_EQ(is_valid_utf8(hex(c.octets)), c.valid) << c.octets;
    }
}

struct LossyCase {
    std::string_view input;
    std::string_view expected;
};

class Utf8Lossy : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    EXPECT_EQ(to_utf8_lossy(GetParam().input), GetParam().expected);
}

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

TEST(Utf8Decode, GivesCodePointAndLength) {
    const auto decoded = decode_utf8("\xE2\x82\xAC rest");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->value, U'\u20AC');
    EXPECT_EQ(decoded->length, 3u);
    EXPECT_FALSE(decode_utf8(""));
    EXPECT_FALSE(decode_utf8("\x80"));
}

struct CutCase {
    std::string text;
    std::size_t limit;
    std::size_t kept;
};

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
        EXPECT_EQ(truncate_utf8(text, limit), std::string_view(text).substr(0, kept))
            << text << " " << limit;
    }
}

struct TrimCase {
    std::string text;
    std::string kept;
};

TEST(TrimUnicode, DropsWhiteSpaceOfEveryScriptAtBothEnds) {
    const TrimCase cases[] = {
        {" \t5.2-1\r\n", "5.2-1"},
        {"\xC2\xA0x y\xE3\x80\x80", "x y"}, // no-break and ideographic spaces
        {"\xE2\x80\xA8\xC2\x85", ""},       // line separator, next line
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"}, // a zero-width space is not white space
        {"\xFF ", "\xFF"},                  // an undecodable octet is text
        {"", ""},
    };
    for (const auto& [text, kept] : cases) {
        EXPECT_EQ(trim_unicode(text), kept) << text;
    }
}

TEST(Utf8, TextFormTrimsAndValidates) {
    EXPECT_EQ(trim_unicode("\u2028 a \u0085"), "a");
    EXPECT_EQ(trim_unicode("\u00e9"), "\u00e9");
    EXPECT_TRUE(is_valid_utf8("plain \u00e9\u20ac\U0001F600"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
}

} // namespace
} // namespace quarvel::snmp

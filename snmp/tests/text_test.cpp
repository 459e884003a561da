#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "snmp/text.hpp"

namespace quarvel::snmp {
namespace {

// ASCII case folding. Only A-Z and a-z fold: octets 0x20 apart that are not letters ("@" and
// "`", "[" and "{") and the octets of UTF-8 letters ("É" and "é") stay apart.
struct CaseCase {
    std::string_view text;
    std::string_view lower;
    std::string_view upper;
};

TEST(TextCase, FoldsAsciiLettersOnly) {
    const CaseCase cases[] = {
        {"", "", ""},
        {"MiXeD-09_z", "mixed-09_z", "MIXED-09_Z"},
        {"@[`{", "@[`{", "@[`{"},
        {"\xC3\x89th0\xC3\xA9", "\xC3\x89th0\xC3\xA9", "\xC3\x89TH0\xC3\xA9"},
        {"\xE2\x84\xAA", "\xE2\x84\xAA", "\xE2\x84\xAA"}, // the Kelvin sign is no K
        {std::string_view("A\0b", 3), std::string_view("a\0b", 3), std::string_view("A\0B", 3)},
    };
    for (const auto& [text, lower, upper] : cases) {
        EXPECT_EQ(lower_ascii(text), lower) << text;
        EXPECT_EQ(upper_ascii(text), upper) << text;
    }
}

struct EqualityCase {
    std::string_view a;
    std::string_view b;
    bool equal;
};

TEST(TextCase, ComparesIgnoringAsciiCaseOnly) {
    const EqualityCase cases[] = {
        {"", "", true},
        {"eth0", "ETH0", true},
        {"(incomplete)", "(INCOMPLETE)", true},
        {"eth0", "eth", false},
        {"eth", "eth0", false},
        {"@", "`", false},
        {"[", "{", false},
        {"\xC3\x89", "\xC3\xA9", false}, // É and é
        {"\xC3\x89TH0", "\xC3\x89th0", true},
    };
    for (const auto& [a, b, equal] : cases) {
        EXPECT_EQ(equals_ignoring_ascii_case(a, b), equal) << a << " " << b;
        EXPECT_EQ(equals_ignoring_ascii_case(b, a), equal) << b << " " << a;
    }
}

TEST(TextWhiteSpace, IsTheUnicodeWhiteSpaceProperty) {
    const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                              0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // The neighbours of every range, and look-alikes that are not white space.
    const char32_t other[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,    0x86,   0x9F,
                              0xA1,   0x167F, 0x1681, 0x1FFF, 0x200B, 0x2027,  0x202A, 0x2030,
                              0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0x10085, 0x100A0};
    for (const auto c : white) {
        EXPECT_TRUE(is_white_space(c)) << static_cast<std::uint32_t>(c);
    }
    for (const auto c : other) {
        EXPECT_FALSE(is_white_space(c)) << static_cast<std::uint32_t>(c);
    }
}

TEST(TextWhiteSpace, AsciiIsTheSixBlanksAndNoOctetAbove) {
    for (int octet = 0; octet < 256; ++octet) {
        const auto c = static_cast<char>(octet);
        const bool blank =
            c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        // 0x85 and 0xA0 are white space as code points, never as lone octets.
        EXPECT_EQ(is_ascii_white_space(c), blank) << octet;
        EXPECT_EQ(is_white_space(static_cast<char32_t>(octet)) && octet < 0x80, blank) << octet;
    }
}

// One text trimmed both ways. The ASCII trim keeps every octet above 0x7F; the Unicode trim
// decodes well-formed UTF-8 only, so overlong forms (C0 A0 is a space), a lead octet before an
// ASCII blank (C2 20 is no U+00A0) and lone octets (0x85, 0xA0) are text.
struct TrimCase {
    std::string_view name;
    std::string_view text;
    std::string_view ascii;
    std::string_view unicode;
};

TEST(TextTrim, TrimsAsciiOrUnicodeWhiteSpace) {
    const TrimCase cases[] = {
        {"empty", "", "", ""},
        {"blanks only", " \t\r\n\v\f", "", ""},
        {"ascii blanks", " \t5.2-1\r\n", "5.2-1", "5.2-1"},
        {"inner blanks kept", "\va b\f", "a b", "a b"},
        {"no-break and ideographic", "\xC2\xA0x y\xE3\x80\x80", "\xC2\xA0x y\xE3\x80\x80", "x y"},
        {"line separator, next line", "\xE2\x80\xA8\xC2\x85", "\xE2\x80\xA8\xC2\x85", ""},
        {"spaced word between separators", "\u2028 a \u0085", "\u2028 a \u0085", "a"},
        {"letter above ascii", "\u00e9", "\u00e9", "\u00e9"},
        {"mixed runs", " \xE2\x80\x80 \xC2\xA0x\xE2\x80\x8A\t",
         "\xE2\x80\x80 \xC2\xA0x\xE2\x80\x8A", "x"},
        {"zero-width space is text", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {"undecodable octet", "\xFF ", "\xFF", "\xFF"},
        {"lone 0x85 and 0xA0 octets", "\x85x\xA0", "\x85x\xA0", "\x85x\xA0"},
        {"overlong space", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
        {"lead octet before a blank", "\xC2 1.3", "\xC2 1.3", "\xC2 1.3"},
        {"stray continuation at the end", "x\xE2\x80\x80\x80", "x\xE2\x80\x80\x80",
         "x\xE2\x80\x80\x80"},
        {"truncated white space at the end", "x \xE3\x80", "x \xE3\x80", "x \xE3\x80"},
        {"white space after a stray octet", "\x80\xE3\x80\x80", "\x80\xE3\x80\x80", "\x80"},
    };
    for (const auto& [name, text, ascii, unicode] : cases) {
        EXPECT_EQ(trim_ascii(text), ascii) << name;
        EXPECT_EQ(trim_unicode(text), unicode) << name;
    }
}

struct SplitCase {
    std::string_view name;
    std::string_view text;
    std::vector<std::string_view> ascii;
    std::vector<std::string_view> unicode;
};

TEST(TextSplit, CutsAtRunsOfAsciiOrUnicodeWhiteSpace) {
    const SplitCase cases[] = {
        {"empty", "", {}, {}},
        {"blanks only", " \t ", {}, {}},
        {"every ascii blank",
         "  a\tb\r\nc\vd\fe  ",
         {"a", "b", "c", "d", "e"},
         {"a", "b", "c", "d", "e"}},
        {"no-break space",
         "a\xC2\xA0"
         "b",
         {"a\xC2\xA0"
          "b"},
         {"a", "b"}},
        {"ideographic space",
         "IMPLIED\xE3\x80\x80ifName",
         {"IMPLIED\xE3\x80\x80ifName"},
         {"IMPLIED", "ifName"}},
        {"undecodable octets are text",
         "\xFF a\xC0\xA0"
         "b",
         {"\xFF", "a\xC0\xA0"
                  "b"},
         {"\xFF", "a\xC0\xA0"
                  "b"}},
    };
    for (const auto& [name, text, ascii, unicode] : cases) {
        EXPECT_EQ(split_ascii_words(text), ascii) << name;
        EXPECT_EQ(split_unicode_words(text), unicode) << name;
    }
}

} // namespace
} // namespace quarvel::snmp

/*
 * Table-driven tests for decode_mib_bytes, which turns raw MIB bytes into UTF-32 text, and for
 * lex, which splits that text into tokens with 1-based line and column. Each case struct holds the
 * input and the expected output. A PrintTo friend and a name lambda give each case a readable test
 * name. Failures are checked through the diagnostic attached to the error.
 */
#include <gtest/gtest.h>

#include "mib/decode.hpp"
#include "mib/lexer.hpp"

namespace quarvel::mib {
namespace {

struct DecodeCase {
    std::string_view name;
    std::string_view bytes;
    std::u32string_view text; // expected text, when ok
    std::string_view error;   // expected message, when not
    friend void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }
};

class Decode : public testing::TestWithParam<DecodeCase> {};

// An empty error field means decoding must succeed. Otherwise the failure must be an Encoding
// diagnostic at 1:1 whose source is "<bytes>".
TEST_P(Decode, TextOrEncodingError) {
    const auto& c = GetParam();
    auto decoded = decode_mib_bytes(c.bytes);
    if (c.error.empty()) {
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_EQ(*decoded, c.text);
    } else {
        ASSERT_FALSE(decoded.has_value());
        const auto* d = decoded.error().diagnostic();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->message, c.error);
        EXPECT_EQ(d->source, "<bytes>");
        EXPECT_EQ(d->kind, DiagnosticKind::Encoding);
        EXPECT_EQ(d->line, 1u);
        EXPECT_EQ(d->column, 1u);
    }
}

using namespace std::string_view_literals;
// "A\0B\0C\0" and "\0A\0B\0C" without a mark are expected as little- and big-endian UTF-16. The
// four-byte "A\0B\0" and six zero bytes stay one character per byte. "\xC3\xA9" without the UTF-8
// mark reads as two Latin-1 characters, but after the mark it is é, and a bad sequence is then an
// error. A lone surrogate fails, while a surrogate pair joins into one code point.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Decode,
    testing::Values(DecodeCase{"empty", ""sv, U""sv, ""},
                    DecodeCase{"bom_le_only", "\xFF\xFE"sv, U""sv, ""},
                    DecodeCase{"odd_le", "\xFF\xFE\x41"sv, U""sv,
                               "UTF-16 MIB contains an incomplete code unit"},
                    DecodeCase{"le_no_bom", "A\0B\0C\0"sv, U"ABC"sv, ""},
                    DecodeCase{"be_no_bom", "\0A\0B\0C"sv, U"ABC"sv, ""},
                    DecodeCase{"four_bytes", "A\0B\0"sv, U"A\0B\0"sv, ""},
                    DecodeCase{"six_zeros_le", "\0\0\0\0\0\0"sv, U"\0\0\0"sv, ""},
                    DecodeCase{"be_bom", "\xFE\xFF\0A"sv, U"A"sv, ""},
                    DecodeCase{"bad_utf8", "\xEF\xBB\xBF\xC3\x28"sv, U""sv, "invalid UTF-8 MIB"},
                    DecodeCase{"utf8_bom", "\xEF\xBB\xBF\xC3\xA9"sv, U"\u00e9"sv, ""},
                    DecodeCase{"latin1", "\xC3\xA9"sv, U"\u00c3\u00a9"sv, ""},
                    DecodeCase{"lone_high", "\xFF\xFE\x3D\xD8"sv, U""sv, "invalid UTF-16 MIB"},
                    DecodeCase{"lone_low", "\xFF\xFE\x00\xDE"sv, U""sv, "invalid UTF-16 MIB"},
                    DecodeCase{"pair", "\xFF\xFE\x3D\xD8\x00\xDE"sv, U"\U0001F600"sv, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct LexCase {
    std::string_view name;
    std::u32string_view text;
    std::vector<Token> tokens;
    friend void PrintTo(const LexCase& c, std::ostream* out) { *out << c.name; }
};

class Lex : public testing::TestWithParam<LexCase> {};

// Lexes under the source label "t" with no module name.
TEST_P(Lex, TokensWithPositions) {
    auto tokens = lex("t", std::nullopt, GetParam().text);
    ASSERT_TRUE(tokens.has_value()) << tokens.error().message();
    EXPECT_EQ(*tokens, GetParam().tokens);
}

// quoted defaults to false, so only string-literal tokens in the expectations set it.
Token tok(std::string text, std::uint64_t line, std::uint64_t column, bool quoted = false) {
    return Token{std::move(text), line, column, quoted};
}

// Columns count code points and a tab counts as one column. CR LF is one line break. "--" starts a
// comment to the end of the line even inside a word (foo--bar gives foo), while single hyphens
// stay in mib-2, -1 and read-only. A quoted string keeps its newlines, so the token after it is
// placed on the string's last line (b at 3:8).
INSTANTIATE_TEST_SUITE_P(
    Texts, Lex,
    testing::Values(
        LexCase{"empty", U"", {}},
        LexCase{"assign", U"a::=b", {tok("a", 1, 1), tok("::=", 1, 2), tok("b", 1, 5)}},
        LexCase{"colon", U"a:b", {tok("a", 1, 1), tok(":", 1, 2), tok("b", 1, 3)}},
        LexCase{
            "range",
            U"(0..255)",
            {tok("(", 1, 1), tok("0", 1, 2), tok("..", 1, 3), tok("255", 1, 5), tok(")", 1, 8)}},
        LexCase{"braces",
                U"{ iso 3 }",
                {tok("{", 1, 1), tok("iso", 1, 3), tok("3", 1, 7), tok("}", 1, 9)}},
        LexCase{"comments", U"-- a -- b\nx", {tok("x", 2, 1)}},
        LexCase{"comment_at_end", U"x -- tail", {tok("x", 1, 1)}},
        LexCase{"multi_line_string",
                U"a \"one\ntwo\nthree\" b",
                {tok("a", 1, 1), tok("one\ntwo\nthree", 1, 3, true), tok("b", 3, 8)}},
        LexCase{"empty_string", U"\"\"", {tok("", 1, 1, true)}},
        LexCase{"tab", U"\tword", {tok("word", 1, 2)}},
        LexCase{"crlf", U"a\r\nb", {tok("a", 1, 1), tok("b", 2, 1)}},
        LexCase{"hyphens",
                U"mib-2 -1 read-only 'ff'H foo--bar",
                {tok("mib-2", 1, 1), tok("-1", 1, 7), tok("read-only", 1, 10), tok("'ff'H", 1, 20),
                 tok("foo", 1, 26)}},
        LexCase{"dots",
                U"1.3.6",
                {tok("1", 1, 1), tok(".", 1, 2), tok("3", 1, 3), tok(".", 1, 4), tok("6", 1, 5)}},
        LexCase{"unicode_columns", U"\u00e9\u3000x", {tok("\u00e9", 1, 1), tok("x", 1, 3)}},
        LexCase{"punctuation",
                U"[a|b];=",
                {tok("[", 1, 1), tok("a", 1, 2), tok("|", 1, 3), tok("b", 1, 4), tok("]", 1, 5),
                 tok(";", 1, 6), tok("=", 1, 7)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lex, UnterminatedStringAtItsQuote) {
    auto tokens = lex("file.mib", std::nullopt, U"\n\n\n\n\n\nab \"open\nmore");
    ASSERT_FALSE(tokens.has_value());
    const auto* d = tokens.error().diagnostic();
    EXPECT_EQ(d->line, 7u);
    EXPECT_EQ(d->column, 4u);
    EXPECT_EQ(d->kind, DiagnosticKind::Syntax);
    EXPECT_EQ(tokens.error().message(), "file.mib:7:4: unterminated quoted string");
}

// keyword matches the whole token ignoring ASCII case and never matches a quoted token.
TEST(Token, KeywordIgnoresCaseButNotQuotes) {
    EXPECT_TRUE(tok("begin", 1, 1).keyword("BEGIN"));
    EXPECT_FALSE(tok("BEGIN", 1, 1, true).keyword("BEGIN"));
    EXPECT_FALSE(tok("BEGINS", 1, 1).keyword("BEGIN"));
}

} // namespace
} // namespace quarvel::mib

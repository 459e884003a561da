/*
 * Table-driven tests of ParserState::parse_syntax. Each SyntaxCase lexes its text, parses a type
 * from the first token against a context that the fixture gives a DisplayString, and checks both
 * the Syntax built and the index of the first unread token. The cases cover SEQUENCE OF, SEQUENCE
 * bodies, sizes, enumerations, inherited named types, unknown types with and without type mapping,
 * and truncated input. A separate test checks how module types and context types are looked up.
 */
#include <gtest/gtest.h>

#include "mib/parser_state.hpp"
#include "mib/tests/support.hpp"

namespace quarvel::mib {
namespace {

using test::tokens_of;

struct SyntaxCase {
    std::string_view name;
    std::string_view text; // the tokens; the type starts at the first one
    Syntax expected;
    // The index parse_syntax returns, which can exceed the token count.
    std::size_t next;
    // Passed as ParseOptions::map_types; only unknown_unmapped turns it off.
    bool map_types = true;
    // Makes gtest print the case name rather than the struct's raw bytes.
    friend void PrintTo(const SyntaxCase& c, std::ostream* out) { *out << c.name; }
};

// The arguments put base before enumeration and hint, while Syntax's aggregate order is type_text,
// named_type, constraint, size, hint, enumeration, base, so the return reorders them.
Syntax make(std::string type_text, std::optional<std::string> named_type = std::nullopt,
            std::optional<std::string> constraint = std::nullopt,
            std::optional<std::string> size = std::nullopt,
            std::optional<BaseSyntax> base = std::nullopt,
            std::map<std::string, std::string> enumeration = {},
            std::optional<std::string> hint = std::nullopt) {
    return Syntax{std::move(type_text),
                  std::move(named_type),
                  std::move(constraint),
                  std::move(size),
                  std::move(hint),
                  std::move(enumeration),
                  base};
}

class ParseSyntax : public testing::TestWithParam<SyntaxCase> {
protected:
    ParseSyntax() {
        // The key is lower case while the cases write DisplayString, so the inherited case also
        // checks case-insensitive lookup and the inherited hint 255a.
        context_.types["displaystring"] =
            make("OCTET STRING", std::nullopt, "(SIZE (0..255))", "(SIZE (0..255))",
                 BaseSyntax::OctetString, {}, "255a");
    }
    ParseContext context_;
};

TEST_P(ParseSyntax, ReadsTheType) {
    const auto& c = GetParam();
    ParserState state("test", "T-MIB", context_,
                      ParseOptions{.strict = 0, .map_types = c.map_types, .depth = 2});
    auto tokens = tokens_of(c.text);
    auto [syntax, next] = state.parse_syntax(tokens, 0);
    EXPECT_EQ(syntax, c.expected);
    // For SEQUENCE OF alone, two tokens give 3; for empty text, 1; for an unclosed constraint, 1,
    // just past INTEGER.
    EXPECT_EQ(next, c.next);
}

// Case names double as test names. Lower-case keywords give upper-case type text. Constraints are
// kept, re-spaced. An enumeration maps each written number, sign included, to its label, skipping
// b(x). A trailing x is left unread. DisplayString inherits OCTET STRING, its base and hint, with
// the written size replacing (0..255). Integer32 gets the Integer base only when map_types is set.
// An unclosed constraint is dropped, and a quoted "(" opens one.
INSTANTIATE_TEST_SUITE_P(
    Types, ParseSyntax,
    testing::Values(
        SyntaxCase{"sequence_of", "SEQUENCE OF IfEntry x", make("IfEntry", "SEQUENCE OF"), 3},
        SyntaxCase{"sequence_of_lower", "sequence of IfEntry", make("IfEntry", "SEQUENCE OF"), 3},
        SyntaxCase{"sequence_of_at_end", "SEQUENCE OF", make("", "SEQUENCE OF"), 3},
        SyntaxCase{
            "sequence", "SEQUENCE { ifIndex InterfaceIndex, ifDescr DisplayString }",
            make("SEQUENCE", std::nullopt, "{ifIndex InterfaceIndex, ifDescr DisplayString}"), 8},
        SyntaxCase{"octet_string_size", "octet string (SIZE (0..255))",
                   make("OCTET STRING", std::nullopt, "(SIZE (0..255))", "(SIZE (0..255))",
                        BaseSyntax::OctetString),
                   10},
        SyntaxCase{"enumeration", "INTEGER { up(1), down(2), testing(3) }",
                   make("INTEGER", std::nullopt, "{up (1), down (2), testing (3)}", std::nullopt,
                        BaseSyntax::Integer, {{"1", "up"}, {"2", "down"}, {"3", "testing"}}),
                   17},
        SyntaxCase{"bad_enumeration", "INTEGER { a(1), b(x) }",
                   make("INTEGER", std::nullopt, "{a (1), b (x)}", std::nullopt,
                        BaseSyntax::Integer, {{"1", "a"}}),
                   12},
        SyntaxCase{"signed_labels", "INTEGER { a(-2), b(+3) }",
                   make("INTEGER", std::nullopt, "{a (-2), b (+3)}", std::nullopt,
                        BaseSyntax::Integer, {{"+3", "b"}, {"-2", "a"}}),
                   12},
        SyntaxCase{"inherited", "DisplayString (SIZE (0..32))",
                   make("OCTET STRING", "DisplayString", "(SIZE (0..32))", "(SIZE (0..32))",
                        BaseSyntax::OctetString, {}, "255a"),
                   9},
        SyntaxCase{"unknown_mapped", "Integer32 (1..10)",
                   make("Integer32", std::nullopt, "(1..10)", std::nullopt, BaseSyntax::Integer),
                   6},
        SyntaxCase{"unknown_unmapped", "Integer32 (1..10)",
                   make("Integer32", std::nullopt, "(1..10)"), 6, false},
        SyntaxCase{"undefined", "FooBar", make("FooBar"), 1},
        SyntaxCase{"unclosed", "INTEGER (0..",
                   make("INTEGER", std::nullopt, std::nullopt, std::nullopt, BaseSyntax::Integer),
                   1},
        SyntaxCase{"past_end", "", make("UNKNOWN"), 1},
        SyntaxCase{"quoted_paren", "INTEGER \"(\" 1 )",
                   make("INTEGER", std::nullopt, "(1)", std::nullopt, BaseSyntax::Integer), 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The context maps foo to INTEGER and the module adds FOO then Foo. Getting OCTET STRING shows
// that module types come first, that names match regardless of case, and that the later Foo does
// not replace FOO.
TEST(ParseSyntaxTypes, ModuleTypesWinOverTheContextAndIgnoreCase) {
    ParseContext context;
    context.types["foo"] = Syntax{.type_text = "INTEGER",
                                  .named_type = {},
                                  .constraint = {},
                                  .size = {},
                                  .display_hint = {},
                                  .enumeration = {},
                                  .base = BaseSyntax::Integer};
    ParserState state("test", "T-MIB", context, ParseOptions{});
    state.add_type("FOO", Syntax{.type_text = "OCTET STRING",
                                 .named_type = {},
                                 .constraint = {},
                                 .size = {},
                                 .display_hint = {},
                                 .enumeration = {},
                                 .base = BaseSyntax::OctetString});
    state.add_type("Foo", Syntax{.type_text = "BITS",
                                 .named_type = {},
                                 .constraint = {},
                                 .size = {},
                                 .display_hint = {},
                                 .enumeration = {},
                                 .base = BaseSyntax::Bits});
    auto tokens = tokens_of("foo");
    auto [syntax, next] = state.parse_syntax(tokens, 0);
    EXPECT_EQ(syntax.type_text, "OCTET STRING");
    // named_type keeps the spelling from the parsed text, not the one given to add_type.
    EXPECT_EQ(syntax.named_type, std::optional<std::string>("foo"));
}

} // namespace
} // namespace quarvel::mib

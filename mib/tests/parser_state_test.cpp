/*
 * Table-driven checks of the token helpers: how join_tokens spaces tokens, how split_names splits
 * at top-level commas, and how TokenList matches brackets and finds assignments. Each case builds
 * its token list with tokens_of from a short text.
 */
#include <gtest/gtest.h>

#include "mib/parser_state.hpp"
#include "mib/tests/support.hpp"

namespace quarvel::mib {
namespace {

using test::tokens_of;

// Copies every token out of one slice that spans the whole list, so the token count can be
// compared.
std::vector<Token> vector_of(const TokenList& list) {
    auto all = list.slice(0, list.size());
    return {all.begin(), all.end()};
}

struct JoinCase {
    std::string_view tokens;
    std::string_view joined;
};

class Join : public testing::TestWithParam<JoinCase> {};

TEST_P(Join, SpacesLikeTheStoredClauseTexts) {
    auto list = tokens_of(GetParam().tokens);
    EXPECT_EQ(join_tokens(list.slice(0, list.size())), GetParam().joined);
}

// The expected spacing has no space around '..' or '.', a space before an opening bracket but none
// just inside one, and a space after a comma. The quotes around a string are dropped.
INSTANTIATE_TEST_SUITE_P(
    Tokens, Join,
    testing::Values(JoinCase{"0 .. 255", "0..255"}, JoinCase{"SIZE ( 0 .. 255 )", "SIZE (0..255)"},
                    JoinCase{"{ up ( 1 ) , down ( 2 ) }", "{up (1), down (2)}"},
                    JoinCase{"IMPLIED ifName", "IMPLIED ifName"}, JoinCase{"\"abc\"", "abc"},
                    JoinCase{"a . b [ c ]", "a.b [c]"}, JoinCase{"", ""}));

struct SplitCase {
    std::string_view tokens;
    std::vector<std::string> names;
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, AtTopLevelCommas) {
    auto list = tokens_of(GetParam().tokens);
    EXPECT_EQ(split_names(list.slice(0, list.size())), GetParam().names);
}

// Commas nested in parentheses or braces stay inside one name, and empty pieces between commas are
// dropped. A stray closing bracket at the start stays in the first name, and the comma after it
// still splits.
INSTANTIATE_TEST_SUITE_P(Tokens, Split,
                         testing::Values(SplitCase{"a , b ( 1 , 2 ) , { c , d }",
                                                   {"a", "b (1, 2)", "{c, d}"}},
                                         SplitCase{"a , , b", {"a", "b"}}, SplitCase{",", {}},
                                         SplitCase{") a , b", {") a", "b"}}));

// The nine tokens run from index 0 to 8. closing pairs a bracket only with one of its own kind, so
// the '(' at 6 passes the '}' at 7 and matches 8. A closing bracket, or a bracket left unclosed,
// gets no match.
TEST(TokenList, MatchesBracketsOfOneKind) {
    auto list = tokens_of("{ ( { } ) } ( } )");
    EXPECT_EQ(list.closing(0), std::optional<std::size_t>(5));
    EXPECT_EQ(list.closing(1), std::optional<std::size_t>(4));
    EXPECT_EQ(list.closing(2), std::optional<std::size_t>(3));
    EXPECT_EQ(list.closing(6), std::optional<std::size_t>(8));
    EXPECT_FALSE(list.closing(3).has_value());
    EXPECT_FALSE(tokens_of("{ {").closing(0).has_value());
    EXPECT_EQ(vector_of(list).size(), 9u);
}

// In 'a ::= b c ::= d' the assignments sit at indices 1 and 4. A start at 5, or far past the end,
// finds none.
TEST(TokenList, NextAssignment) {
    auto list = tokens_of("a ::= b c ::= d");
    EXPECT_EQ(list.next_assignment(0), std::optional<std::size_t>(1));
    EXPECT_EQ(list.next_assignment(2), std::optional<std::size_t>(4));
    EXPECT_FALSE(list.next_assignment(5).has_value());
    EXPECT_FALSE(list.next_assignment(99).has_value());
}

} // namespace
} // namespace quarvel::mib

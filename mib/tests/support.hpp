/*
 * Helpers for MIB tests: tokens_of lexes a fragment into a TokenList, reporting a lexing failure
 * as a non-fatal test failure and returning an empty list, and oid parses an OID string.
 */
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "mib/decode.hpp"
#include "mib/lexer.hpp"
#include "mib/parser_state.hpp"

namespace quarvel::mib::test {

// The tokens of a MIB text fragment.
inline TokenList tokens_of(std::string_view text) {
    auto decoded = decode_mib_bytes(text);
    auto tokens = lex("test", std::nullopt, *decoded);
    EXPECT_TRUE(tokens.has_value()) << tokens.error().message();
    return TokenList(tokens.value_or(std::vector<Token>{}));
}

inline Oid oid(std::string_view text) {
    return *Oid::from_str(text);
}

} // namespace quarvel::mib::test

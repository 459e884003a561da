#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mib/error.hpp"

namespace quarvel::mib {

// One lexical unit with the 1-based line and column (in characters) of its first character.
struct Token {
    std::string text; // a quoted string's text is without its quotes
    std::uint64_t line = 1;
    std::uint64_t column = 1;
    bool quoted = false;

    // An unquoted token equal to `word` ignoring ASCII case.
    bool keyword(std::string_view word) const;
    friend bool operator==(const Token&, const Token&) = default;
};

// Splits a decoded MIB text into tokens; comments and white space leave none.
MibResult<std::vector<Token>> lex(std::string_view source, std::optional<std::string> module,
                                  std::u32string_view text);

} // namespace quarvel::mib

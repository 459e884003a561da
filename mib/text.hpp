#pragma once

#include <string>
#include <string_view>

namespace quarvel::mib {

// MIB names compare with ASCII case folding: A-Z equal a-z, every other byte is itself.
char fold_char(char c);
std::string fold(std::string_view name);
bool equals_folded(std::string_view a, std::string_view b);
std::string upper(std::string_view text);

// The Unicode White_Space property (line feed included).
bool is_white_space(char32_t c);
// `text` (UTF-8) without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

void append_utf8(std::string& out, char32_t c);

} // namespace quarvel::mib

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The words of `text` (UTF-8) between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text);

void append_utf8(std::string& out, char32_t c);
bool valid_utf8(std::string_view text);
// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// An unsigned 32-bit decimal number: an optional "+" and digits, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text);

} // namespace quarvel::mib

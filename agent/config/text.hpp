#pragma once

#include <string>
#include <string_view>

namespace quarvel::agent::config {

// True for the characters of the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without the characters of the Unicode White_Space property at either end. The text
// must be valid UTF-8 (as every attribute value the XML reader hands out is).
std::string_view trim(std::string_view text);

// A copy with the ASCII letters A-Z turned into a-z; every other octet kept.
std::string ascii_lower(std::string_view text);

// True when the octets are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view text);

} // namespace quarvel::agent::config

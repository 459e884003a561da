#pragma once

// UTF-8 as RFC 3629 defines it: well-formed sequences are the shortest forms, without surrogates,
// nothing above U+10FFFF.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarvel::snmp {

// One decoded UTF-8 sequence: its code point and its length in octets.
struct CodePoint {
    char32_t value;
    std::size_t length;
};

// Decodes the well-formed UTF-8 sequence at the start of `text`; nothing when `text` is empty or
// does not start with one.
std::optional<CodePoint> decode_utf8(std::string_view text);

// True when the octets are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
bool is_valid_utf8(std::span<const std::uint8_t> octets);

// `text` with every ill-formed sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string to_utf8_lossy(std::string_view text);

// The longest prefix of the UTF-8 `text` of at most `limit` octets that ends on a character
// boundary.
std::string_view truncate_utf8(std::string_view text, std::size_t limit);

// True for the characters of the Unicode White_Space property: ASCII white space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t value);

// `text` without leading and trailing Unicode white space. Octets that do not decode count as
// text.
std::string_view trim_unicode(std::string_view text);

} // namespace quarvel::snmp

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

// Decodes the well-formed UTF-8 sequence at the end of `text`; nothing when `text` is empty or
// does not end with one (a stray continuation octet ends no sequence).
std::optional<CodePoint> decode_last_utf8(std::string_view text);

// Appends the UTF-8 encoding of `value`, a code point up to U+10FFFF.
void append_utf8(std::string& out, char32_t value);

// True when the octets are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
bool is_valid_utf8(std::span<const std::uint8_t> octets);

// `text` with every ill-formed sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string to_utf8_lossy(std::string_view text);

// The longest prefix of the UTF-8 `text` of at most `limit` octets that ends on a character
// boundary.
std::string_view truncate_utf8(std::string_view text, std::size_t limit);

} // namespace quarvel::snmp

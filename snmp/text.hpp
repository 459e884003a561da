#pragma once

// The text helpers of every library: ASCII case folding, white space (ASCII and Unicode),
// trimming and splitting into words. UTF-8 decoding and encoding are in snmp/utf8.hpp. The
// character tests are inline: the lexers and the request path call them once per octet.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::snmp {

// ASCII case: A-Z and a-z are each other's case; every other octet (UTF-8 ones included) is
// itself. No locale is consulted.
constexpr char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char upper_ascii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A copy of `text` with every octet mapped by the character form above.
std::string lower_ascii(std::string_view text);
std::string upper_ascii(std::string_view text);

// Whether `a` and `b` have the same length and the same octets up to ASCII case.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) {
            return false;
        }
    }
    return true;
}

// ASCII white space: space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool is_ascii_white_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The Unicode White_Space property: ASCII white space, U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
constexpr bool is_white_space(char32_t c) {
    if (c < 0x80) {
        return is_ascii_white_space(static_cast<char>(c));
    }
    switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// `text` without leading and trailing ASCII white space; every other octet is text.
std::string_view trim_ascii(std::string_view text);

// `text` (UTF-8) without leading and trailing Unicode white space. Octets that do not decode as
// well-formed UTF-8 count as text, so an overlong form of a space is kept.
std::string_view trim_unicode(std::string_view text);

// The words of `text` between runs of ASCII white space, in order; none for a blank text.
std::vector<std::string_view> split_ascii_words(std::string_view text);

// The words of `text` (UTF-8) between runs of Unicode white space, in order; octets that do not
// decode as well-formed UTF-8 count as text.
std::vector<std::string_view> split_unicode_words(std::string_view text);

} // namespace quarvel::snmp

/*
 * Text helpers for the configuration: trimming Unicode white space from UTF-8 text, ASCII
 * lower-casing, and a UTF-8 validity check handed to the snmp library. trim decodes one character
 * at each end with decode_at and drops it for as long as is_white_space accepts it.
 */
#include "agent/config/text.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "snmp/utf8.hpp"

namespace quarvel::agent::config {
namespace {

// Continuation octets have the bit form 10xxxxxx.
bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Decodes the character starting at `pos` of valid UTF-8; sets `length` to its octet count.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
    auto lead = static_cast<unsigned char>(text[pos]);
    // The lead octet gives the length: below 0x80 one octet, below 0xE0 two, below 0xF0 three,
    // otherwise four. For example, 0xE3 gives 3.
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The clamp keeps a sequence cut short at the end of the text from being read past its end.
    length = std::min(length, text.size() - pos);
    // The mask keeps the payload bits of the lead octet: 0x7F >> 2 = 0x1F for two octets, and 0x0F
    // for three.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    }
    return c;
}

} // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
    std::size_t length = 0;
    while (!text.empty() && is_white_space(decode_at(text, 0, length))) {
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Walks back over continuation octets to reach the lead octet of the last character.
        while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        if (!is_white_space(decode_at(text, start, length))) {
            break;
        }
        // Drops the whole last character, not just one octet.
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    return snmp::is_valid_utf8(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace quarvel::agent::config

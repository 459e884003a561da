/*
 * Text helpers for the MIB compiler: lossy_utf8 copies well-formed UTF-8 through and replaces each
 * bad octet, and parse_u32 reads an unsigned decimal number.
 */
#include "mib/text.hpp"

#include <algorithm>
#include <charconv>

#include "snmp/utf8.hpp"

namespace quarvel::mib {

std::string lossy_utf8(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const auto decoded = snmp::decode_utf8(text);
        if (!decoded) {
            // U+FFFD in UTF-8; dropping a single octet lets decoding resume at the next one.
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
            continue;
        }
        out += text.substr(0, decoded->length);
        text.remove_prefix(decoded->length);
    }
    return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports overflow, so 4294967296 gives nullopt while 4294967295 parses.
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace quarvel::mib

// The value formatting of the start-up summary.
#include "agent/app/diagnostics.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "snmp/utf8.hpp"

namespace quarvel::agent::app::diagnostics {

namespace {

// A text made only of these characters is printed without quotes or escapes.
bool is_bare_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// Control, format and private-use characters, which a terminal would not show as themselves.
bool is_printable(char32_t c) {
    struct Range {
        char32_t first;
        char32_t last;
    };
    static constexpr std::array<Range, 14> hidden{{{0x00, 0x1F},
                                                   {0x7F, 0x9F},
                                                   {0xAD, 0xAD},
                                                   {0x61C, 0x61C},
                                                   {0x180E, 0x180E},
                                                   {0x200B, 0x200F},
                                                   {0x2028, 0x202E},
                                                   {0x2060, 0x206F},
                                                   {0xE000, 0xF8FF},
                                                   {0xFEFF, 0xFEFF},
                                                   {0xFFF0, 0xFFFB},
                                                   {0xFFFE, 0xFFFF},
                                                   {0xE0000, 0xE0FFF},
                                                   {0xF0000, 0x10FFFF}}};
    // True when c lies in none of the listed ranges.
    return std::ranges::none_of(hidden, [c](Range r) { return c >= r.first && c <= r.last; });
}

void append_escaped(std::string& out, char32_t c, std::string_view encoded) {
    switch (c) {
    case U'"':
        out += "\\\"";
        return;
    case U'\\':
        out += "\\\\";
        return;
    case U'\t':
        out += "\\t";
        return;
    case U'\r':
        out += "\\r";
        return;
    case U'\n':
        out += "\\n";
        return;
    case U'\0':
        out += "\\0";
        return;
    default:
        break;
    }
    if (is_printable(c)) {
        out += encoded;
    } else {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
}

} // namespace

// An absent or empty text prints unknown, and "eth0" prints unchanged. "my host" prints quoted
// with its space kept; invalid bytes are replaced by the lossy conversion before escaping.
std::string optional_text(std::optional<std::string_view> text) {
    if (!text || text->empty()) {
        return "unknown";
    }
    if (std::ranges::all_of(*text, is_bare_character)) {
        return std::string(*text);
    }
    const auto valid = snmp::to_utf8_lossy(*text);
    std::string out = "\"";
    for (std::string_view rest = valid; !rest.empty();) {
        // The dereference relies on the lossy conversion above having left only valid UTF-8.
        const auto decoded = snmp::decode_utf8(rest);
        append_escaped(out, decoded->value, rest.substr(0, decoded->length));
        rest.remove_prefix(decoded->length);
    }
    out += "\"";
    return out;
}

// Values below 1024 print in bytes, so 512 prints "512 B"; larger values print with one decimal in
// the largest unit up to TiB, with no higher unit.
std::string format_bytes(std::uint64_t bytes) {
    static constexpr std::array<std::string_view, 4> units{"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        return fmt::format("{} B", bytes);
    }
    std::size_t unit = 0;
    double divisor = 1024.0;
    // Steps up a unit while the value reaches the next one: for 1536, 1536 < 1048576 stops at KiB,
    // and 1536 / 1024 prints "1.5 KiB".
    while (unit + 1 < units.size() && static_cast<double>(bytes) >= divisor * 1024.0) {
        divisor *= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", static_cast<double>(bytes) / divisor, units[unit]);
}

} // namespace quarvel::agent::app::diagnostics

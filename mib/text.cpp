#include "mib/text.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace quarvel::mib {

char fold_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string fold(std::string_view name) {
    std::string out(name);
    std::ranges::transform(out, out.begin(), fold_char);
    return out;
}

bool equals_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::ranges::equal(a, b, [](char x, char y) { return fold_char(x) == fold_char(y); });
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return out;
}

bool is_white_space(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) {
        return true;
    }
    switch (c) {
    case 0x20:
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

namespace {

// The character of the well-formed UTF-8 sequence of `length` bytes at the start of `text`.
std::optional<char32_t> decode_at(std::string_view text, std::size_t length) {
    if (length == 0 || length > text.size()) {
        return std::nullopt;
    }
    auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    static constexpr unsigned char lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = byte(0) & lead_mask[length];
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        c = (c << 6) | (byte(i) & 0x3F);
    }
    return c;
}

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    return (lead & 0xF8) == 0xF0 ? 4 : 0;
}

} // namespace

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        auto length = sequence_length(static_cast<unsigned char>(text.front()));
        auto c = decode_at(text, length);
        if (!c || !is_white_space(*c)) {
            break;
        }
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        auto tail = text.substr(start);
        auto c = decode_at(tail, sequence_length(static_cast<unsigned char>(tail.front())));
        if (!c || sequence_length(static_cast<unsigned char>(tail.front())) != tail.size() ||
            !is_white_space(*c)) {
            break;
        }
        text.remove_suffix(tail.size());
    }
    return text;
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t valid_sequence(std::string_view text) {
    auto length = sequence_length(static_cast<unsigned char>(text.front()));
    auto c = decode_at(text, length);
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!c || *c < minimum[length] || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF)) {
        return 0;
    }
    return length;
}

} // namespace

bool valid_utf8(std::string_view text) {
    while (!text.empty()) {
        auto length = valid_sequence(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        auto length = valid_sequence(text);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
            continue;
        }
        out += text.substr(0, length);
        text.remove_prefix(length);
    }
    return out;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto length = sequence_length(static_cast<unsigned char>(text[i]));
        auto c = decode_at(text.substr(i), length);
        if (!c) {
            ++i;
            continue;
        }
        if (is_white_space(*c)) {
            if (i > start) {
                words.push_back(text.substr(start, i - start));
            }
            start = i + length;
        }
        i += length;
    }
    if (start < text.size()) {
        words.push_back(text.substr(start));
    }
    return words;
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
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace quarvel::mib

/*
 * Decodes, checks, repairs and truncates UTF-8 by octet ranges instead of decoding first and
 * checking the code point afterwards. lead_info turns a lead octet into a sequence length and the
 * allowed range of the second octet, which is where overlong forms, surrogates and values above
 * U+10FFFF are rejected; every later octet only has to be a continuation. decode_utf8 is the one
 * decoder the others build on: is_valid_utf8 walks it across the text, decode_last_utf8 backs up
 * to a lead and decodes forward, and to_utf8_lossy falls back to invalid_prefix_length when it
 * fails.
 */
#include "snmp/utf8.hpp"

namespace quarvel::snmp {

namespace {

constexpr bool is_continuation(unsigned char octet) {
    return (octet & 0xC0) == 0x80;
}

// The number of octets a sequence led by `lead` has and the bounds of its second octet
// (the first continuation octet is where overlong forms and surrogates are excluded).
struct LeadInfo {
    std::size_t length;
    unsigned char second_min;
    unsigned char second_max;
};

constexpr std::optional<LeadInfo> lead_info(unsigned char lead) {
    // C0 and C1 are left out because they could only lead overlong two-octet forms; F5 and above
    // return nothing because they would lead values past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return LeadInfo{2, 0x80, 0xBF};
    }
    // E0 needs a second octet of at least A0, or the sequence would be an overlong form of a value
    // below U+0800; ED stops at 9F to keep out the surrogates.
    if (lead == 0xE0) {
        return LeadInfo{3, 0xA0, 0xBF};
    }
    if (lead == 0xED) {
        return LeadInfo{3, 0x80, 0x9F};
    }
    if (lead >= 0xE1 && lead <= 0xEF) {
        return LeadInfo{3, 0x80, 0xBF};
    }
    if (lead == 0xF0) {
        return LeadInfo{4, 0x90, 0xBF};
    }
    if (lead == 0xF4) {
        return LeadInfo{4, 0x80, 0x8F};
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return LeadInfo{4, 0x80, 0xBF};
    }
    return std::nullopt;
}

// The length of the longest prefix of `text` that starts a well-formed sequence (at least 1),
// used to skip one maximal invalid subpart.
std::size_t invalid_prefix_length(std::string_view text) {
    const auto info = lead_info(static_cast<unsigned char>(text[0]));
    // A lead that cannot start a sequence, or one at the very end of the text, is by itself the
    // whole invalid subpart.
    if (!info || text.size() < 2) {
        return 1;
    }
    const auto second = static_cast<unsigned char>(text[1]);
    if (second < info->second_min || second > info->second_max) {
        return 1;
    }
    std::size_t length = 2;
    // Counts continuation octets up to the sequence's length, so for E2 82 41 the result is 2 and
    // the 41 is read as the next character.
    while (length < info->length && length < text.size() &&
           is_continuation(static_cast<unsigned char>(text[length]))) {
        ++length;
    }
    return length;
}

} // namespace

std::optional<CodePoint> decode_utf8(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        return CodePoint{lead, 1};
    }
    const auto info = lead_info(lead);
    if (!info || text.size() < info->length) {
        return std::nullopt;
    }
    const auto second = static_cast<unsigned char>(text[1]);
    if (second < info->second_min || second > info->second_max) {
        return std::nullopt;
    }
    // Keeps only the lead's payload bits: for length 3 the mask is 0xFF >> 4 = 0x0F, so lead E2
    // contributes 0x2.
    char32_t value = lead & (0xFF >> (info->length + 1));
    for (std::size_t i = 1; i < info->length; ++i) {
        const auto octet = static_cast<unsigned char>(text[i]);
        if (!is_continuation(octet)) {
            return std::nullopt;
        }
        value = (value << 6) | (octet & 0x3F);
    }
    return CodePoint{value, info->length};
}

std::optional<CodePoint> decode_last_utf8(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // A sequence has at most three continuation octets after its lead.
    auto start = text.size() - 1;
    // Backs over at most three continuation octets; the decoded length must then reach the end, so
    // an incomplete or stray trailing sequence yields nothing.
    while (start > 0 && text.size() - start < 4 &&
           is_continuation(static_cast<unsigned char>(text[start]))) {
        --start;
    }
    const auto decoded = decode_utf8(text.substr(start));
    if (!decoded || decoded->length != text.size() - start) {
        return std::nullopt;
    }
    return decoded;
}

void append_utf8(std::string& out, char32_t value) {
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (value >> 12)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (value >> 18)));
        out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const auto decoded = decode_utf8(text);
        if (!decoded) {
            return false;
        }
        text.remove_prefix(decoded->length);
    }
    return true;
}

bool is_valid_utf8(std::span<const std::uint8_t> octets) {
    return is_valid_utf8(
        std::string_view(reinterpret_cast<const char*>(octets.data()), octets.size()));
}

std::string to_utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        if (const auto decoded = decode_utf8(text)) {
            out.append(text.substr(0, decoded->length));
            text.remove_prefix(decoded->length);
            continue;
        }
        // Emits one replacement per maximal invalid subpart, so E2 82 followed by A gives a single
        // U+FFFD and then A.
        out.append("\xEF\xBF\xBD"); // U+FFFD
        text.remove_prefix(invalid_prefix_length(text));
    }
    return out;
}

std::string_view truncate_utf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    auto end = limit;
    // text[end] exists because end < size here; for "a" followed by E2 82 AC with limit 2, end
    // steps back from the 82 to the E2 and the result is "a".
    while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) {
        --end;
    }
    return text.substr(0, end);
}

} // namespace quarvel::snmp

#include "agent/config/managed_block.hpp"

#include <fmt/format.h>

#include "agent/config/failures.hpp"
#include "snmp/utf8.hpp"

namespace quarvel::agent::config {

std::string managed_block_text(const ManagedBlockMarkers& markers, std::string_view comment,
                               std::string_view rows) {
    if (rows.empty()) {
        return {};
    }
    return fmt::format("  {}\n  <!-- {} -->\n{}  {}\n", markers.begin, comment, rows, markers.end);
}

std::optional<ManagedBlockPlace> find_managed_block(std::string_view text,
                                                    const ManagedBlockMarkers& markers) {
    const auto begin = text.find(markers.begin);
    const auto end = text.find(markers.end);
    if (begin == std::string_view::npos || end == std::string_view::npos || begin >= end) {
        return std::nullopt;
    }
    const auto line_feed = begin == 0 ? std::string_view::npos : text.rfind('\n', begin - 1);
    const auto after_end = end + markers.end.size();
    const auto next_line = text.find('\n', after_end);
    return ManagedBlockPlace{
        .interior_begin = begin + markers.begin.size(),
        .interior_end = end,
        .lines_begin = line_feed == std::string_view::npos ? 0 : line_feed + 1,
        .lines_end = next_line == std::string_view::npos ? after_end : next_line + 1,
    };
}

Result<std::string> replace_managed_block(std::string_view text, std::string_view begin_marker,
                                          std::string_view end_marker,
                                          std::string_view block_text) {
    if (const auto place = find_managed_block(text, {begin_marker, end_marker})) {
        std::string out(text.substr(0, place->lines_begin));
        out += block_text;
        out += text.substr(place->lines_end);
        return out;
    }
    const bool has_begin = text.find(begin_marker) != std::string_view::npos;
    const bool has_end = text.find(end_marker) != std::string_view::npos;
    if (has_begin || has_end) {
        return invalid_data("configuration contains an incomplete managed block");
    }
    if (block_text.empty()) {
        return std::string(text);
    }
    const auto closing = text.rfind("</SnmpAgent>");
    if (closing == std::string_view::npos) {
        return invalid_data("configuration has no closing SnmpAgent element");
    }
    std::string out(text.substr(0, closing));
    if (out.empty() || out.back() != '\n') {
        out += '\n';
    }
    out += block_text;
    out += text.substr(closing);
    return out;
}

Result<std::string> remove_managed_usm_groups(std::string text) {
    const auto begin = text.find(managed_usm_users.begin);
    const auto end = text.find(managed_usm_users.end);
    if (begin == std::string::npos || end == std::string::npos) {
        return text;
    }
    const auto section_start = begin + managed_usm_users.begin.size();
    if (section_start > end) {
        return invalid_data("configuration contains an incomplete managed USM user block");
    }
    std::string section = text.substr(section_start, end - section_start);
    constexpr std::string_view group_attribute = " group=\"";
    for (auto at = section.find(group_attribute); at != std::string::npos;
         at = section.find(group_attribute)) {
        const auto quote = section.find('"', at + group_attribute.size());
        if (quote == std::string::npos) {
            return invalid_data("managed USM group attribute is malformed");
        }
        section.erase(at, quote + 1 - at);
    }
    return text.substr(0, section_start) + section + text.substr(end);
}

std::string xml_attribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

Result<void> check_xml_characters(std::string_view text) {
    auto refuse = [] {
        return invalid_data("configuration text holds characters XML cannot hold");
    };
    if (!snmp::is_valid_utf8(text)) {
        return refuse();
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            return refuse();
        }
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
        if (c == 0xEF && text.substr(i + 1, 1) == "\xBF" && i + 2 < text.size() &&
            (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
            return refuse();
        }
    }
    return {};
}

} // namespace quarvel::agent::config

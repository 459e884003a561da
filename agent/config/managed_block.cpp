/*
 * Edits managed blocks of the configuration text, which are regions bounded by two marker
 * comments, by splicing strings rather than re-serialising XML. The text is parsed first only to
 * locate the comments. find_marker_comments records the first occurrence of each marker, and
 * find_managed_block widens the pair to whole lines. replace_managed_block swaps those lines for
 * the new block, or inserts the block before the root's end tag. remove_managed_usm_groups strips
 * group attributes inside the USM users block, while the remaining helpers escape attribute text
 * and refuse characters XML cannot carry.
 */
#include "agent/config/managed_block.hpp"

#include <ranges>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent/config/failures.hpp"
#include "agent/config/start_tag.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::config {
namespace {

// The document a rewrite edits; one that does not parse is invalid data, like every other reason
// a rewrite fails.
Result<XmlDocument> parse_for_rewrite(std::string_view text) {
    auto document = parse_xml_document(text);
    if (!document) {
        return invalid_data(
            fmt::format("configuration cannot be read as XML: {}", document.error().detail()));
    }
    return document;
}

} // namespace

std::string managed_block_text(const ManagedBlockMarkers& markers, std::string_view comment,
                               std::string_view rows) {
    if (rows.empty()) {
        return {};
    }
    // The markers and the comment line are indented by two blanks, while rows are inserted as
    // given, so they must carry their own indentation and final line feed.
    return fmt::format("  {}\n  <!-- {} -->\n{}  {}\n", markers.begin, comment, rows, markers.end);
}

MarkerComments find_marker_comments(std::string_view text, const XmlDocument& document,
                                    const ManagedBlockMarkers& markers) {
    MarkerComments found;
    for (const auto& markup : document.markup) {
        if (markup.kind != XmlMarkup::Kind::comment) {
            continue;
        }
        // Keeps the first match for each marker; the first extra match of either marker goes into
        // repeated, and later ones are ignored.
        auto note = [&](const XmlMarkup*& first) {
            if (first == nullptr) {
                first = &markup;
            } else if (found.repeated == nullptr) {
                found.repeated = &markup;
            }
        };
        const auto comment = text.substr(markup.begin, markup.end - markup.begin);
        if (comment == markers.begin) {
            note(found.begin);
        } else if (comment == markers.end) {
            note(found.end);
        }
    }
    return found;
}

std::optional<ManagedBlockPlace> find_managed_block(std::string_view text,
                                                    const MarkerComments& markers) {
    // An end marker before the begin marker counts as no block, and the caller then reports the
    // block as incomplete.
    if (markers.begin == nullptr || markers.end == nullptr ||
        markers.begin->begin >= markers.end->begin) {
        return std::nullopt;
    }
    const auto begin = markers.begin->begin;
    // Widens to the start of the begin marker's line so its indentation is replaced too. Searching
    // from begin - 1 avoids matching at begin itself, and a marker at offset 0 starts the lines at
    // 0.
    const auto line_feed = begin == 0 ? std::string_view::npos : text.rfind('\n', begin - 1);
    // The block also takes the end marker's line feed; with no line feed after it, the block ends
    // right after the comment.
    const auto next_line = text.find('\n', markers.end->end);
    return ManagedBlockPlace{
        .interior_begin = markers.begin->end,
        .interior_end = markers.end->begin,
        .lines_begin = line_feed == std::string_view::npos ? 0 : line_feed + 1,
        .lines_end = next_line == std::string_view::npos ? markers.end->end : next_line + 1,
        .line = markers.begin->line,
    };
}

Result<std::string> replace_managed_block(std::string_view text, std::string_view begin_marker,
                                          std::string_view end_marker,
                                          std::string_view block_text) {
    QUARVEL_TRY_ASSIGN(const auto document, parse_for_rewrite(text));
    const auto found = find_marker_comments(text, document, {begin_marker, end_marker});
    if (const auto place = find_managed_block(text, found)) {
        // Everything from the begin line to the end line is replaced, so block_text must carry its
        // own markers, and an empty block_text removes them.
        std::string out(text.substr(0, place->lines_begin));
        out += block_text;
        out += text.substr(place->lines_end);
        return out;
    }
    // A lone marker, or markers in the wrong order, is refused rather than guessed at.
    if (found.begin != nullptr || found.end != nullptr) {
        return invalid_data("configuration contains an incomplete managed block");
    }
    // With no block and nothing to add, the text comes back unchanged, so rewrite writes nothing.
    if (block_text.empty()) {
        return std::string(text);
    }
    const auto& root = document.root.source();
    if (document.root.name() != "SnmpAgent" || root.end_tag_begin == root.end) {
        return invalid_data("configuration has no closing SnmpAgent element");
    }
    std::string out(text.substr(0, root.end_tag_begin));
    // Makes the inserted block start on its own line.
    if (out.empty() || out.back() != '\n') {
        out += '\n';
    }
    out += block_text;
    out += text.substr(root.end_tag_begin);
    return out;
}

Result<std::string> remove_managed_usm_groups(std::string text) {
    QUARVEL_TRY_ASSIGN(const auto document, parse_for_rewrite(text));
    const auto found = find_marker_comments(text, document, managed_usm_users);
    if (found.begin == nullptr || found.end == nullptr) {
        return text;
    }
    // Only a begin marker after the end marker is refused here; a repeated marker is not checked.
    if (found.begin->begin > found.end->begin) {
        return invalid_data("configuration contains an incomplete managed USM user block");
    }
    // The octets to remove, in document order.
    std::vector<std::pair<std::size_t, std::size_t>> removed;
    for (const auto& child : document.root.children()) {
        const auto& source = child.source();
        // Only direct children of the root that are named user and lie wholly between the markers
        // are touched.
        if (child.name() != "user" || source.begin < found.begin->end ||
            source.end > found.end->begin) {
            continue;
        }
        QUARVEL_TRY_ASSIGN(const auto tag, scan_start_tag(text, source.begin));
        for (const auto& attribute : tag.attributes) {
            // Single-quoted group attributes are left in place. The removed range runs from the
            // blanks before the name through the closing quote at value_end.
            if (attribute.name == "group" && attribute.quote == '"') {
                removed.emplace_back(attribute.blanks_begin, attribute.value_end + 1);
            }
        }
    }
    // Erasing from back to front keeps the earlier offsets valid.
    for (const auto& [begin, end] : removed | std::views::reverse) {
        text.erase(begin, end - begin);
    }
    return text;
}

// Escapes text for an attribute value. Tab, line feed and carriage return become character
// references so that XML attribute normalisation does not turn them into spaces.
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
    // Invalid UTF-8 is refused first, so the byte loop below sees only well-formed sequences.
    if (!snmp::is_valid_utf8(text)) {
        return refuse();
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Control characters below 0x20 other than tab, line feed and carriage return are not XML
        // characters.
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

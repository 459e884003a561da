/*
 * Sets the engineBoots attribute of the configuration's properties element by editing the raw text
 * rather than re-serialising the document, so comments and layout outside that attribute stay as
 * they were. find_properties_tag walks the markup with a depth counter to locate the root's first
 * properties child. rewrite_engine_boots splices the digits into that tag's existing attribute or
 * appends a new one. holds_engine_boots then parses the result to confirm the loader would read
 * the new value.
 */
#include "agent/config/engine_boots_text.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "agent/config/failures.hpp"
#include "agent/config/start_tag.hpp"
#include "agent/config/xml.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::config {
namespace {

constexpr auto npos = std::string_view::npos;

// Drops any namespace prefix, so x:properties matches as properties.
std::string_view local_name(std::string_view name) {
    auto colon = name.rfind(':');
    return colon == npos ? name : name.substr(colon + 1);
}

// The start tag of the root's first `properties` child, skipping markup that holds no elements.
Result<StartTag> find_properties_tag(std::string_view text) {
    // Each pair is an opener and its terminator. Order matters: <!-- and <![CDATA[ must be tried
    // before the generic <! form. End tags are handled here too, so that they lower the depth.
    const std::pair<std::string_view, std::string_view> skipped[] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}, {"</", ">"}};
    std::size_t depth = 0;
    for (auto open = text.find('<'); open != npos; open = text.find('<', open)) {
        bool skipped_markup = false;
        for (const auto& [start, stop] : skipped) {
            if (text.substr(open, start.size()) == start) {
                auto end = text.find(stop, open + start.size());
                if (end == npos) {
                    return invalid_data("configuration has no properties element");
                }
                // Only an end tag lowers the depth, and never below zero.
                depth -= start == "</" && depth > 0 ? 1 : 0;
                open = end + stop.size();
                skipped_markup = true;
                break;
            }
        }
        if (skipped_markup) {
            continue;
        }
        auto tag = scan_start_tag(text, open);
        if (!tag) {
            return tag;
        }
        // Depth 1 means a direct child of the root, because the root's start tag raised the depth
        // from 0 to 1.
        if (depth == 1 && local_name(tag->name) == "properties") {
            return tag;
        }
        // A self-closing tag opens no level, so its siblings stay at the same depth.
        depth += tag->self_closing ? 0 : 1;
        open = tag->close + 1;
    }
    return invalid_data("configuration has no properties element");
}

// True when the loader would read exactly `value` as engineBoots from the text.
bool holds_engine_boots(std::string_view text, std::string_view value) {
    auto document = parse_xml_document(text);
    // A parse failure or any other root name means the loader would not read the value, so the
    // check fails.
    if (!document || document->root.name() != "SnmpAgent") {
        return false;
    }
    for (const auto& child : document->root.children()) {
        if (child.name() == "properties") {
            return child.attribute("engineBoots") == value;
        }
    }
    return false;
}

} // namespace

Result<std::string> rewrite_engine_boots(std::string_view text, std::uint32_t value) {
    QUARVEL_TRY_ASSIGN(auto tag, find_properties_tag(text));
    const auto digits = std::to_string(value);
    std::string out;
    const auto boots = std::ranges::find(tag.attributes, "engineBoots", &TagAttribute::name);
    if (boots != tag.attributes.end()) {
        // value_begin and value_end bound the value inside its quotes, so the original quote
        // characters are kept.
        out = fmt::format("{}{}{}", text.substr(0, boots->value_begin), digits,
                          text.substr(boots->value_end));
    } else {
        // For a self-closing tag the insertion point moves one back, before the '/'. For example,
        // <properties/> becomes <properties engineBoots="3"/>.
        const auto at = tag.self_closing ? tag.close - 1 : tag.close;
        out = fmt::format("{} engineBoots=\"{}\"{}", text.substr(0, at), digits, text.substr(at));
    }
    if (!holds_engine_boots(out, digits)) {
        return invalid_data("rewritten configuration would not hold the new engineBoots");
    }
    return out;
}

} // namespace quarvel::agent::config

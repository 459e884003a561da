#include "agent/config/engine_boots_text.hpp"

#include <optional>

#include <fmt/format.h>

#include "agent/config/failures.hpp"
#include "agent/config/xml.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::config {
namespace {

constexpr std::string_view blanks = " \t\r\n";
constexpr auto npos = std::string_view::npos;

// One start tag: where its name ends, where its ">" stands, and where the value of its
// engineBoots attribute lies (between the quotes), if it has one.
struct StartTag {
    std::string_view name;
    std::size_t name_end = 0;
    std::size_t close = 0;
    bool self_closing = false;
    std::optional<std::size_t> boots_begin;
    std::size_t boots_end = 0;
};

Result<StartTag> scan_start_tag(std::string_view text, std::size_t open) {
    StartTag tag;
    tag.name_end = text.find_first_of(" \t\r\n/>", open + 1);
    if (tag.name_end == npos) {
        return invalid_data("configuration properties element is incomplete");
    }
    tag.name = text.substr(open + 1, tag.name_end - open - 1);
    auto pos = tag.name_end;
    for (;;) {
        pos = text.find_first_not_of(blanks, pos);
        if (pos == npos) {
            return invalid_data("configuration properties element is incomplete");
        }
        if (text[pos] == '>' || text.substr(pos, 2) == "/>") {
            tag.self_closing = text[pos] == '/';
            tag.close = tag.self_closing ? pos + 1 : pos;
            return tag;
        }
        const auto name_end = text.find_first_of(" \t\r\n=/>", pos);
        const auto name = text.substr(pos, name_end == npos ? npos : name_end - pos);
        pos = text.find_first_not_of(blanks, name_end == npos ? text.size() : name_end);
        if (pos == npos || text[pos] != '=') {
            return invalid_data("attribute has no value");
        }
        pos = text.find_first_not_of(blanks, pos + 1);
        if (pos == npos) {
            return invalid_data("attribute has no value");
        }
        if (text[pos] != '"' && text[pos] != '\'') {
            return invalid_data("configuration attribute is not quoted");
        }
        const auto closing_quote = text.find(text[pos], pos + 1);
        if (closing_quote == npos) {
            return invalid_data("configuration attribute is not terminated");
        }
        if (name == "engineBoots") {
            tag.boots_begin = pos + 1;
            tag.boots_end = closing_quote;
        }
        pos = closing_quote + 1;
    }
}

std::string_view local_name(std::string_view name) {
    auto colon = name.rfind(':');
    return colon == npos ? name : name.substr(colon + 1);
}

// The start tag of the root's first `properties` child, skipping markup that holds no elements.
Result<StartTag> find_properties_tag(std::string_view text) {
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
        if (depth == 1 && local_name(tag->name) == "properties") {
            return tag;
        }
        depth += tag->self_closing ? 0 : 1;
        open = tag->close + 1;
    }
    return invalid_data("configuration has no properties element");
}

// True when the loader would read exactly `value` as engineBoots from the text.
bool holds_engine_boots(std::string_view text, std::string_view value) {
    auto root = parse_xml_document(text);
    if (!root || root->name() != "SnmpAgent") {
        return false;
    }
    for (const auto& child : root->children()) {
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
    if (tag.boots_begin) {
        out = fmt::format("{}{}{}", text.substr(0, *tag.boots_begin), digits,
                          text.substr(tag.boots_end));
    } else {
        const auto at = tag.self_closing ? tag.close - 1 : tag.close;
        out = fmt::format("{} engineBoots=\"{}\"{}", text.substr(0, at), digits, text.substr(at));
    }
    if (!holds_engine_boots(out, digits)) {
        return invalid_data("rewritten configuration would not hold the new engineBoots");
    }
    return out;
}

} // namespace quarvel::agent::config

/*
 * Scans one start tag by offsets into the caller's text, so attributes can be read or cut out of
 * that text without parsing it again. Each value is bounded by its matching quote, not by the next
 * blank or ">".
 */
#include "agent/config/start_tag.hpp"

#include "agent/config/failures.hpp"

namespace quarvel::agent::config {

Result<StartTag> scan_start_tag(std::string_view text, std::size_t open) {
    constexpr std::string_view blanks = " \t\r\n";
    constexpr auto npos = std::string_view::npos;
    StartTag tag;
    // The name ends at the first blank, "/" or ">"; if none follows, the tag can never close.
    const auto name_end = text.find_first_of(" \t\r\n/>", open + 1);
    if (name_end == npos) {
        return invalid_data("configuration properties element is incomplete");
    }
    tag.name = text.substr(open + 1, name_end - open - 1);
    auto pos = name_end;
    for (;;) {
        const auto blanks_begin = pos;
        pos = text.find_first_not_of(blanks, pos);
        if (pos == npos) {
            return invalid_data("configuration properties element is incomplete");
        }
        // For "/>" close is set to pos + 1, the ">", and for a plain ">" to pos itself.
        if (text[pos] == '>' || text.substr(pos, 2) == "/>") {
            tag.self_closing = text[pos] == '/';
            tag.close = tag.self_closing ? pos + 1 : pos;
            return tag;
        }
        // A "/" not followed by ">" ends the name at once, giving an empty name and then
        // "attribute has no value".
        const auto attribute_end = text.find_first_of(" \t\r\n=/>", pos);
        const auto name = text.substr(pos, attribute_end == npos ? npos : attribute_end - pos);
        pos = text.find_first_not_of(blanks, attribute_end == npos ? text.size() : attribute_end);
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
        // Example: for `<p a="1">` with open 0 this pushes {a, 2, 6, 7, '"'}, and the next pass
        // finds ">" at 8 and returns close 8.
        tag.attributes.push_back({name, blanks_begin, pos + 1, closing_quote, text[pos]});
        pos = closing_quote + 1;
    }
}

} // namespace quarvel::agent::config

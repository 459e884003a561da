#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "agent/core/error.hpp"

namespace quarvel::agent::config {

// One attribute as written in a start tag, by offsets into the scanned text.
struct TagAttribute {
    std::string_view name;
    // Where the blanks before the name begin: removing from here through `value_end` + 1 removes
    // the attribute and leaves the tag well-formed.
    std::size_t blanks_begin;
    // The value between its quotes; `value_end` is the closing quote.
    std::size_t value_begin;
    std::size_t value_end;
    char quote;
};

// A start tag as written: its name, where its ">" stands (the "/" of a closing "/>"), and its
// attributes in the order written.
struct StartTag {
    std::string_view name;
    std::size_t close = 0;
    bool self_closing = false;
    std::vector<TagAttribute> attributes;
};

// Reads the start tag whose "<" stands at `open` in `text`, which need not be well-formed: an
// incomplete tag, an attribute without a value, an unquoted or an unterminated value are invalid
// data. Quotes are respected: a value may hold blanks, "=", ">" and the other quote.
Result<StartTag> scan_start_tag(std::string_view text, std::size_t open);

} // namespace quarvel::agent::config

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/core/error.hpp"

namespace quarvel::agent::config {

// The configuration text with `engineBoots` of its `properties` element set to `value`: the
// element is the real start tag (outside comments, processing instructions and character data,
// quotes respected), the attribute is matched by its exact name and replaced in its own quotes,
// or added before the tag's end when missing. The new text is parsed again and refused unless the
// loader would read `value` from it.
Result<std::string> rewrite_engine_boots(std::string_view text, std::uint32_t value);

} // namespace quarvel::agent::config

#pragma once

#include <string_view>

#include "agent/config/xml.hpp"
#include "agent/core/error.hpp"

namespace quarvel::agent::config {

// Every managed row among the root's children (a `user` with cloneFrom, `vacmSecurityToGroup`,
// `vacmAccess`, `vacmViewTreeFamily`, `managedExtend`) must stand wholly between the two markers of
// its own managed block, found in `text` as the rewrite finds them. The agent rewrites each block
// from the rows it loaded, so a row written anywhere else would be loaded twice at the next start.
// The error names the first misplaced row in document order, its line and its block's markers.
Result<void> check_managed_placement(std::string_view text, const XmlElement& root);

} // namespace quarvel::agent::config

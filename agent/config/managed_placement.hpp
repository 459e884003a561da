#pragma once

#include <string_view>

#include "agent/config/xml.hpp"
#include "agent/core/error.hpp"

namespace quarvel::agent::config {

// The agent rewrites each managed block, whole lines from its begin marker to its end marker, from
// the rows it loaded, with the blocks found in `text` as the rewrite finds them. So among the
// root's children:
// - a managed row (a `user` with cloneFrom, `vacmSecurityToGroup`, `vacmAccess`,
//   `vacmViewTreeFamily`, `managedExtend`) must stand wholly between the two markers of its own
//   block, since one written anywhere else would be loaded twice at the next start;
// - every other element must stay off the lines of every block, since the rewrite would drop it.
// The error names the first misplaced element in document order, its line and the block's markers.
// Comments and text are not elements: a rewrite may replace those inside a block.
Result<void> check_managed_placement(std::string_view text, const XmlElement& root);

} // namespace quarvel::agent::config

#pragma once

#include <string_view>

#include "agent/config/managed_block.hpp"
#include "agent/config/xml.hpp"
#include "agent/core/error.hpp"

namespace quarvel::agent::config {

// The agent rewrites each managed block, whole lines from its begin marker to its end marker, from
// the rows it loaded, with the blocks found in `document` as the rewrite finds them: its markers
// are comments of the document. So that every rewrite leaves a file that loads with the same
// elements:
// - each marker comment stands once, so that removing a block never makes another one of it;
// - the lines of a block stand inside the root element, off the lines of its start and end tags
//   and of every other block;
// - a managed row among the root's children (a `user` with cloneFrom, `vacmSecurityToGroup`,
//   `vacmAccess`, `vacmViewTreeFamily`, `managedExtend`) must stand wholly between the two markers
//   of its own block, since one written anywhere else would be loaded twice at the next start;
// - every other element must stay off the lines of every block, since the rewrite would drop it;
// - a comment, processing instruction or CDATA section among the root's children stands wholly on
//   or wholly off the lines of every block, since the rewrite would cut it in two.
// The error names the first misplaced element in document order (or else the first such markup or
// repeated marker), its line and the block's markers. Comments and text inside a block may be
// replaced by a rewrite.
Result<void> check_managed_placement(std::string_view text, const XmlDocument& document);

// The block a child of the root belongs in, or nothing for an element the administrator writes.
// A `user` is managed only in its cloned form.
const ManagedBlockMarkers* home_block(const XmlElement& element);

} // namespace quarvel::agent::config

/*
 * Checks that the three managed blocks stand where a line-based rewrite can replace them without
 * losing or duplicating elements. Each block is first located exactly as the rewrite finds it, by
 * its marker comments and then its place. Three passes follow, and the first failure is returned
 * as a config error. The first pass checks the blocks against the root and against each other. The
 * second checks each child of the root against the blocks. The third checks the markup list for
 * repeated markers and for comments, processing instructions or CDATA sections that a block's
 * lines would split.
 */
#include "agent/config/managed_placement.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "agent/config/managed_block.hpp"

namespace quarvel::agent::config {
namespace {

// One block and where it stands in the text, if it does: found as the rewrite finds it.
struct BlockInText {
    // Points at one of the three marker constants. home_block returns the same addresses, so the
    // pointer search in check_managed_placement always finds a match.
    const ManagedBlockMarkers* block;
    MarkerComments markers;
    // Empty when a marker is missing or the end marker starts first; an absent block passes inside
    // and overlaps and holds or touches nothing.
    std::optional<ManagedBlockPlace> place;

    // Between the root's start and end tags, on lines of its own.
    bool inside(const XmlElement::Source& root) const {
        // Line-start offsets make a marker on the root tag's own line fail. Example: `<SnmpAgent>`
        // ends at 11 and is followed by a line feed, so a block line starting at 12 passes; a
        // marker on that same line has lines_begin 0, which is below 11.
        return !place ||
               (place->lines_begin >= root.start_tag_end && place->lines_end <= root.end_tag_begin);
    }

    // Wholly between the two markers.
    bool holds(const XmlElement::Source& source) const {
        // With no block, a managed element is held by nothing and so is reported as misplaced.
        return place && source.begin >= place->interior_begin && source.end <= place->interior_end;
    }

    // Sharing an octet with the lines a rewrite replaces.
    bool touches(const XmlElement::Source& source) const {
        // Half-open ranges: an element spanning [10,20) beside lines [20,40) does not touch, since
        // 20 > 20 is false.
        return place && source.begin < place->lines_end && source.end > place->lines_begin;
    }

    // Both present, sharing a line: a rewrite of one would replace a marker of the other.
    bool overlaps(const BlockInText& other) const {
        // Both ranges are half-open, so one block's lines may end exactly where the other's begin.
        return place && other.place && place->lines_begin < other.place->lines_end &&
               other.place->lines_begin < place->lines_end;
    }

    // Starting before one end of the lines a rewrite replaces and ending after it.
    bool cuts(const XmlMarkup& markup) const {
        // Strict on both sides: markup ending at 20 does not cut lines that begin at 20; markup
        // spanning [5,25) does.
        auto inside_markup = [&](std::size_t at) {
            return markup.begin < at && at < markup.end;
        };
        return place && (inside_markup(place->lines_begin) || inside_markup(place->lines_end));
    }
};

// Only a cloned user has a home block, so the message names cloneFrom for `user` elements.
Error misplaced(const XmlElement& element, const ManagedBlockMarkers& block) {
    return Error::config(
        fmt::format("managed element <{}>{} on line {} must stand between {} and {}",
                    element.name(), element.name() == "user" ? " with cloneFrom" : "",
                    element.source().line, block.begin, block.end));
}

Error not_managed(const XmlElement& element, const ManagedBlockMarkers& block) {
    return Error::config(
        fmt::format("element <{}> on line {} is not managed and must stand outside {} and {}",
                    element.name(), element.source().line, block.begin, block.end));
}

// Only reached when inside() failed, which needs a present place, so place->line is set.
Error outside_root(const BlockInText& block) {
    return Error::config(fmt::format("{} on line {} and {} must stand inside <SnmpAgent>, off "
                                     "the lines of its start and end tags",
                                     block.block->begin, block.place->line, block.block->end));
}

BlockInText locate(std::string_view text, const XmlDocument& document,
                   const ManagedBlockMarkers& block) {
    const auto markers = find_marker_comments(text, document, block);
    return {&block, markers, find_managed_block(text, markers)};
}

// Names the block that starts later.
Error overlapping(const BlockInText& a, const BlockInText& b) {
    // On equal starts b counts as the later one.
    const auto& [later, earlier] =
        a.place->lines_begin > b.place->lines_begin ? std::tie(a, b) : std::tie(b, a);
    return Error::config(fmt::format("{} on line {} and {} must stand off the lines of {} and {}",
                                     later.block->begin, later.place->line, later.block->end,
                                     earlier.block->begin, earlier.block->end));
}

// The fallback covers any kind value outside the three named cases.
std::string_view kind_text(XmlMarkup::Kind kind) {
    switch (kind) {
    case XmlMarkup::Kind::comment:
        return "comment";
    case XmlMarkup::Kind::processing_instruction:
        return "processing instruction";
    case XmlMarkup::Kind::cdata_section:
        return "CDATA section";
    }
    return "markup";
}

// Only called when the block has a repeated marker. The repeated comment's own text picks which
// first occurrence it is compared with; anything that is not the begin marker is taken as the end
// marker.
Error repeated(std::string_view text, const BlockInText& block) {
    const auto& again = *block.markers.repeated;
    const auto marker = text.substr(again.begin, again.end - again.begin);
    const auto& first = marker == block.block->begin ? *block.markers.begin : *block.markers.end;
    return Error::config(fmt::format("{} on line {} repeats the one on line {}: each marker of a "
                                     "managed block stands once",
                                     marker, again.line, first.line));
}

Error cut_in_two(const XmlMarkup& markup, const ManagedBlockMarkers& block) {
    return Error::config(fmt::format("{} on line {} must stand wholly on or wholly off the lines "
                                     "of {} and {}",
                                     kind_text(markup.kind), markup.line, block.begin, block.end));
}

} // namespace

// Decided by element name alone, plus cloneFrom for users; a user without cloneFrom is the
// administrator's and gets nothing.
const ManagedBlockMarkers* home_block(const XmlElement& element) {
    const auto name = element.name();
    if (name == "user") {
        return element.attribute("cloneFrom") ? &managed_usm_users : nullptr;
    }
    if (name == "vacmSecurityToGroup" || name == "vacmAccess" || name == "vacmViewTreeFamily") {
        return &managed_vacm;
    }
    if (name == "managedExtend") {
        return &managed_extensions;
    }
    return nullptr;
}

// Block-level problems are reported before element problems, and element problems before markup
// problems, whatever their order in the text.
Result<void> check_managed_placement(std::string_view text, const XmlDocument& document) {
    const std::array blocks{locate(text, document, managed_usm_users),
                            locate(text, document, managed_vacm),
                            locate(text, document, managed_extensions)};
    const auto& root = document.root;
    // Comparing each block only with earlier ones tests each pair once: (1,0), (2,0), (2,1).
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i].inside(root.source())) {
            return std::unexpected(outside_root(blocks[i]));
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (blocks[i].overlaps(blocks[j])) {
                return std::unexpected(overlapping(blocks[i], blocks[j]));
            }
        }
    }
    // Only the root's direct children are checked; anything deeper lies inside one of them and
    // moves with it.
    for (const auto& child : root.children()) {
        const auto& source = child.source();
        if (const auto* home = home_block(child)) {
            if (!std::ranges::find(blocks, home, &BlockInText::block)->holds(source)) {
                return std::unexpected(misplaced(child, *home));
            }
            continue;
        }
        // When lines of several blocks are touched, the first in usm, vacm, extensions order is
        // named.
        const auto touched = std::ranges::find_if(
            blocks, [&](const BlockInText& block) { return block.touches(source); });
        if (touched != blocks.end()) {
            return std::unexpected(not_managed(child, *touched->block));
        }
    }
    for (const auto& markup : document.markup) {
        // Compares each block's repeated pointer with this markup's address, so exactly the
        // repeated comment object matches. This check does not depend on depth.
        const auto again = std::ranges::find(
            blocks, &markup, [](const BlockInText& block) { return block.markers.repeated; });
        if (again != blocks.end()) {
            return std::unexpected(repeated(text, *again));
        }
        // Markup deeper down lies inside the root's children, checked above.
        const auto cut = std::ranges::find_if(blocks, [&](const BlockInText& block) {
            return markup.depth == 1 && block.cuts(markup);
        });
        if (cut != blocks.end()) {
            return std::unexpected(cut_in_two(markup, *cut->block));
        }
    }
    return {};
}

} // namespace quarvel::agent::config

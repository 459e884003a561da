#include "agent/config/managed_placement.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "agent/config/managed_block.hpp"

namespace quarvel::agent::config {
namespace {

// One block and where it stands in the text, if it does. The first occurrence of each marker
// counts, as for the rewrite.
struct BlockInText {
    const ManagedBlockMarkers* block;
    std::optional<ManagedBlockPlace> place;

    // Wholly between the two markers.
    bool holds(const XmlElement::Source& source) const {
        return place && source.begin >= place->interior_begin && source.end <= place->interior_end;
    }

    // Sharing an octet with the lines a rewrite replaces.
    bool touches(const XmlElement::Source& source) const {
        return place && source.begin < place->lines_end && source.end > place->lines_begin;
    }
};

// The block a child of the root belongs in, or nothing for an element the administrator writes.
// A `user` is managed only in its cloned form.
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

} // namespace

Result<void> check_managed_placement(std::string_view text, const XmlElement& root) {
    const std::array blocks{
        BlockInText{&managed_usm_users, find_managed_block(text, managed_usm_users)},
        BlockInText{&managed_vacm, find_managed_block(text, managed_vacm)},
        BlockInText{&managed_extensions, find_managed_block(text, managed_extensions)}};
    for (const auto& child : root.children()) {
        const auto& source = child.source();
        if (const auto* home = home_block(child)) {
            if (!std::ranges::find(blocks, home, &BlockInText::block)->holds(source)) {
                return std::unexpected(misplaced(child, *home));
            }
            continue;
        }
        const auto touched = std::ranges::find_if(
            blocks, [&](const BlockInText& block) { return block.touches(source); });
        if (touched != blocks.end()) {
            return std::unexpected(not_managed(child, *touched->block));
        }
    }
    return {};
}

} // namespace quarvel::agent::config

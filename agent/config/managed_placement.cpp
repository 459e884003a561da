#include "agent/config/managed_placement.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "agent/config/managed_block.hpp"

namespace quarvel::agent::config {
namespace {

// The octets between a block's markers, or nothing when the block is missing or incomplete. The
// first occurrence of each marker counts, as for the rewrite.
struct BlockInterior {
    const ManagedBlockMarkers* block;
    std::optional<std::pair<std::size_t, std::size_t>> octets;

    bool holds(const XmlElement::Source& source) const {
        return octets && source.begin >= octets->first && source.end <= octets->second;
    }
};

BlockInterior interior_of(std::string_view text, const ManagedBlockMarkers& block) {
    const auto begin = text.find(block.begin);
    const auto end = text.find(block.end);
    if (begin == std::string_view::npos || end == std::string_view::npos || begin > end) {
        return {&block, std::nullopt};
    }
    return {&block, std::pair{begin + block.begin.size(), end}};
}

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

} // namespace

Result<void> check_managed_placement(std::string_view text, const XmlElement& root) {
    const std::array interiors{interior_of(text, managed_usm_users),
                               interior_of(text, managed_vacm),
                               interior_of(text, managed_extensions)};
    for (const auto& child : root.children()) {
        const auto* block = home_block(child);
        if (block == nullptr) {
            continue;
        }
        if (!std::ranges::find(interiors, block, &BlockInterior::block)->holds(child.source())) {
            return std::unexpected(misplaced(child, *block));
        }
    }
    return {};
}

} // namespace quarvel::agent::config

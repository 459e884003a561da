#pragma once

// The text of the managed USM users block: the cloned users as their clone source plus the
// key-change values, never passwords or localized keys.

#include <span>
#include <string>
#include <string_view>

#include "agent/security/usm/usm_user_state.hpp"

namespace quarvel::agent::usm {

inline constexpr std::string_view begin_marker = "<!-- BEGIN QUARVEL MANAGED USM USERS -->";
inline constexpr std::string_view end_marker = "<!-- END QUARVEL MANAGED USM USERS -->";

// Two lower-case hexadecimal digits per octet, no separators.
std::string hex_octets(std::span<const std::uint8_t> octets);

// One `user` element per row with a clone persistence, in name order, between the markers;
// empty when there is none.
std::string managed_block_text(const UsmUserState& state);

} // namespace quarvel::agent::usm

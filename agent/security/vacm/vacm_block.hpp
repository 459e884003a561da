#pragma once

// The text of the managed VACM block of the configuration file.

#include <string>
#include <string_view>

#include "agent/security/vacm/vacm_state.hpp"

namespace quarvel::agent::vacm {

inline constexpr std::string_view begin_marker = "<!-- BEGIN QUARVEL MANAGED VACM -->";
inline constexpr std::string_view end_marker = "<!-- END QUARVEL MANAGED VACM -->";

// One line per row not backed by ordinary configuration elements, each map in key order,
// between the markers; empty when there is no such row.
std::string managed_block_text(const VacmState& state);

} // namespace quarvel::agent::vacm

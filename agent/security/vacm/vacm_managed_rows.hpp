#pragma once

// The VACM rows the managed block of the configuration file holds.

#include "agent/config/vacm_block.hpp"
#include "agent/security/vacm/vacm_state.hpp"

namespace quarvel::agent::vacm {

// The rows not backed by ordinary configuration elements, each map in key order, their texts as
// UTF-8.
config::VacmBlock managed_rows(const VacmState& state);

} // namespace quarvel::agent::vacm

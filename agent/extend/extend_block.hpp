#pragma once

// The extension rows the managed block of the configuration file holds.

#include "agent/config/extend_block.hpp"
#include "agent/extend/extend_state.hpp"

namespace quarvel::agent::extend {

// The nonVolatile rows not from `extend` elements, in token order, their token and input as UTF-8.
config::ExtendBlock managed_extensions(const ExtendState& state);

} // namespace quarvel::agent::extend

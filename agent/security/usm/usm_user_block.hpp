#pragma once

// The users the managed USM users block holds: the cloned users.

#include "agent/config/usm_users_block.hpp"
#include "agent/security/usm/usm_user_state.hpp"

namespace quarvel::agent::usm {

// Every row with a clone persistence, in name order, as its clone source, its key-change values
// and the group of its access.
config::UsmUsersBlock managed_users(const UsmUserState& state);

} // namespace quarvel::agent::usm

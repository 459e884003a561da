#pragma once

// One prepared usmUserTable SET: the users and spin lock as the SET leaves them, installed by
// commit only if the store has not changed since prepare, and put back by undo.

#include <memory>

#include "agent/framework/rows/prepared_state_set.hpp"
#include "agent/security/usm/usm_user_store.hpp"

namespace quarvel::agent::usm {

using PreparedUsmSet = PreparedStateSet<UsmUserStore, UsmUserState>;

} // namespace quarvel::agent::usm

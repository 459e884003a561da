#pragma once

// Builds the users of the start-up state: the configured users with keys localized to the engine
// id, then the persisted clones replayed in dependency order on top of their sources' keys.

#include <span>

#include "agent/core/managed_object_error.hpp"
#include "agent/security/usm/usm_user_state.hpp"
#include "snmp/agent_codec.hpp"

namespace quarvel::agent::usm {

using UserAccessMap = std::map<std::string, config::UserAccess, std::less<>>;

// Rows get their `UserAccess` only when `apply_user_access` is set (VACM disabled).
ManagedResult<UsmUserState> build_state(std::span<const std::uint8_t> engine_id,
                                        std::span<const snmp::AgentUsmUser> configured,
                                        const UserAccessMap& user_access,
                                        std::span<const config::PersistedUsmUser> persisted,
                                        bool apply_user_access);

} // namespace quarvel::agent::usm

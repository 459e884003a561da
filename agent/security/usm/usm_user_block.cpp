/*
 * Writes the cloned users out as config entries. Each entry carries its clone chain's root source,
 * the key changes to replay on it, its public octets, its status and disabled flags, and its group
 * when the row has access.
 */
#include "agent/security/usm/usm_user_block.hpp"

namespace quarvel::agent::usm {

config::UsmUsersBlock managed_users(const UsmUserState& state) {
    config::UsmUsersBlock block;
    for (const auto& [name, row] : state.users) {
        // Configured users carry no clone persistence and are left out.
        if (!row.clone_persistence) {
            continue;
        }
        const auto& persistence = *row.clone_persistence;
        block.users.push_back({
            .user = {.user_name = row.name,
                     .clone_from = persistence.source,
                     .usm_user_public = row.public_octets,
                     .auth_key_changes = persistence.auth_key_changes,
                     .priv_key_changes = persistence.priv_key_changes,
                     .status = row.status,
                     .auth_disabled = persistence.auth_disabled,
                     .priv_disabled = persistence.priv_disabled},
            .group_name = row.access.transform(
                [](const config::UserAccess& access) { return access.group_name; }),
        });
    }
    return block;
}

} // namespace quarvel::agent::usm

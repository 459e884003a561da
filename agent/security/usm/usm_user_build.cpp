/*
 * Builds the start-up user state in two passes. Configured users are localized to the engine id
 * and added as permanent active rows. Persisted clones are then replayed on copies of their
 * sources' material, each only once its source exists. Access comes through access_for in both
 * passes, and any invalid key, duplicate name or unresolved source fails the whole build.
 */
#include "agent/security/usm/usm_user_build.hpp"

#include <algorithm>
#include <list>

#include "agent/core/row_values.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::usm {
namespace {

std::optional<config::UserAccess> access_for(const UserAccessMap& user_access,
                                             std::string_view name, bool apply_user_access) {
    // Without the flag no row gets access, even when the map names the user.
    if (!apply_user_access) {
        return std::nullopt;
    }
    auto found = user_access.find(name);
    if (found == user_access.end()) {
        return std::nullopt;
    }
    return found->second;
}

ManagedObjectError invalid(const char* text) {
    return ManagedObjectError::invalid_value(text);
}

// The source's material with the entry's key changes and disabled flags applied.
ManagedResult<snmp::AgentUsmSecurityMaterial>
replayed_material(snmp::AgentUsmSecurityMaterial material, const config::PersistedUsmUser& entry) {
    // Changes are replayed in the order they were stored, each on the material the previous one
    // left.
    for (const auto& value : entry.auth_key_changes) {
        if (!material.apply_auth_key_change(value.bytes())) {
            return std::unexpected(invalid("persisted USM authentication key change is invalid"));
        }
    }
    for (const auto& value : entry.priv_key_changes) {
        if (!material.apply_privacy_key_change(value.bytes())) {
            return std::unexpected(invalid("persisted USM privacy key change is invalid"));
        }
    }
    // Privacy goes off before authentication, matching the column rule that authentication may be
    // disabled only once privacy is off.
    if (entry.priv_disabled) {
        material.disable_privacy();
    }
    if (entry.auth_disabled && !material.disable_authentication()) {
        return std::unexpected(invalid("persisted USM authentication state is invalid"));
    }
    return material;
}

// Example: a persisted C cloned from B, whose persistence names root A with one auth change k1,
// gets source A and auth changes k1 then C's own k2. A source without persistence makes the
// entry's clone_from the root. A disabled flag, once set on either side, stays set.
ClonePersistence replayed_persistence(const UsmRow& source, const config::PersistedUsmUser& entry) {
    ClonePersistence persistence;
    if (source.clone_persistence) {
        persistence = *source.clone_persistence;
    } else {
        persistence.source = entry.clone_from;
    }
    persistence.auth_key_changes.insert(persistence.auth_key_changes.end(),
                                        entry.auth_key_changes.begin(),
                                        entry.auth_key_changes.end());
    persistence.priv_key_changes.insert(persistence.priv_key_changes.end(),
                                        entry.priv_key_changes.begin(),
                                        entry.priv_key_changes.end());
    persistence.auth_disabled = persistence.auth_disabled || entry.auth_disabled;
    persistence.priv_disabled = persistence.priv_disabled || entry.priv_disabled;
    return persistence;
}

ManagedResult<void> add_configured(UsmUserState& state, std::span<const std::uint8_t> engine_id,
                                   const snmp::AgentUsmUser& user, const UserAccessMap& user_access,
                                   bool apply_user_access) {
    const auto& name = user.credentials.user_name;
    auto material = snmp::AgentUsmSecurityMaterial::from_credentials(user.credentials, engine_id);
    if (!material) {
        return std::unexpected(invalid("invalid configured USM user"));
    }
    UsmRow row{name,
               {},
               std::move(*material),
               access_for(user_access, name, apply_user_access),
               {},
               StorageType::permanent,
               RowStatus::active,
               true,
               true,
               true};
    // A name configured twice fails the build as a registration conflict.
    if (!state.users.emplace(name, std::move(row)).second) {
        return std::unexpected(
            ManagedObjectError::registration_conflict("duplicate configured USM user"));
    }
    return {};
}

ManagedResult<void> replay_persisted(UsmUserState& state,
                                     std::span<const config::PersistedUsmUser> persisted,
                                     const UserAccessMap& user_access, bool apply_user_access) {
    // A list lets resolved entries be erased while the rest keep their order.
    std::list<const config::PersistedUsmUser*> pending;
    for (const auto& entry : persisted) {
        pending.push_back(&entry);
    }
    while (!pending.empty()) {
        // Each pass takes the first entry whose source is already a row, so entries may come in
        // any order: with [C from B, B from A] and A configured, B goes first, then C. When no
        // entry resolves, a source is missing or the sources form a cycle.
        auto next = std::ranges::find_if(pending, [&](const config::PersistedUsmUser* entry) {
            return state.users.contains(entry->clone_from);
        });
        if (next == pending.end()) {
            return std::unexpected(
                invalid("persisted USM clone has a missing or cyclic clone source"));
        }
        const auto& entry = **next;
        pending.erase(next);
        // A persisted clone may not reuse a configured or already replayed name.
        if (state.users.contains(entry.user_name)) {
            return std::unexpected(
                ManagedObjectError::registration_conflict("duplicate persisted USM user"));
        }
        const auto& source = state.users.find(entry.clone_from)->second;
        QUARVEL_TRY_ASSIGN(auto material, replayed_material(source.security, entry));
        UsmRow row{entry.user_name,
                   entry.usm_user_public,
                   std::move(material),
                   access_for(user_access, entry.user_name, apply_user_access),
                   replayed_persistence(source, entry),
                   StorageType::non_volatile,
                   entry.status,
                   true,
                   true,
                   true};
        state.users.emplace(entry.user_name, std::move(row));
    }
    return {};
}

} // namespace

ManagedResult<UsmUserState> build_state(std::span<const std::uint8_t> engine_id,
                                        std::span<const snmp::AgentUsmUser> configured,
                                        const UserAccessMap& user_access,
                                        std::span<const config::PersistedUsmUser> persisted,
                                        bool apply_user_access) {
    UsmUserState state;
    // Configured users go first so that persisted clones can name them as sources.
    for (const auto& user : configured) {
        QUARVEL_TRY(add_configured(state, engine_id, user, user_access, apply_user_access));
    }
    QUARVEL_TRY(replay_persisted(state, persisted, user_access, apply_user_access));
    return state;
}

} // namespace quarvel::agent::usm

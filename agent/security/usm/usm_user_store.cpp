/*
 * Builds the user store from configured and persisted users and answers lookups against the state
 * current at each call. Each lookup takes the current state once and returns security material
 * paired with that state, so a writer replacing the state does not invalidate material already
 * handed out. Access checks without VACM go through granted, which authorized narrows to one kind
 * of access.
 */
#include "agent/security/usm/usm_user_store.hpp"

#include <algorithm>

#include "agent/core/row_values.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::usm {
namespace {

bool context_matches(const config::UserAccess& access, std::span<const std::uint8_t> context) {
    // The context octets are viewed as characters without any encoding check. With exact_match the
    // whole name must equal the prefix; otherwise, for example, prefix "ops" also matches
    // "ops-east".
    std::string_view name(reinterpret_cast<const char*>(context.data()), context.size());
    return access.exact_match ? name == access.context_prefix
                              : name.starts_with(access.context_prefix);
}

} // namespace

ManagedResult<std::shared_ptr<UsmUserStore>>
UsmUserStore::create(snmp::Bytes engine_id, std::span<const snmp::AgentUsmUser> configured,
                     const UserAccessMap& user_access,
                     std::span<const config::PersistedUsmUser> persisted,
                     std::shared_ptr<config::AgentConfigFile> config_file, bool apply_user_access) {
    // A failed build returns its error before any store is made.
    QUARVEL_TRY_ASSIGN(
        auto state, build_state(engine_id, configured, user_access, persisted, apply_user_access));
    return std::make_shared<UsmUserStore>(std::move(engine_id), std::move(state),
                                          std::move(config_file));
}

snmp::SharedUsmSecurityMaterial UsmUserStore::active_user(std::string_view user_name) const {
    auto state = current();
    auto found = state->users.find(user_name);
    // Any status other than active, including notReady, hides the user from the message processor.
    if (found == state->users.end() || found->second.status != RowStatus::active) {
        return nullptr;
    }
    // The pointer refers into `state` and is returned together with it.
    return {state, &found->second.security};
}

std::vector<std::pair<std::string, snmp::SharedUsmSecurityMaterial>>
UsmUserStore::active_users() const {
    auto state = current();
    std::vector<std::pair<std::string, snmp::SharedUsmSecurityMaterial>> users;
    // Map order, so the users come back in name order.
    for (const auto& [name, row] : state->users) {
        if (row.status == RowStatus::active) {
            users.emplace_back(name, snmp::SharedUsmSecurityMaterial(state, &row.security));
        }
    }
    return users;
}

bool UserGrant::allows(AccessKind kind) const {
    switch (kind) {
    case AccessKind::Read:
        return read;
    case AccessKind::Write:
        return write;
    case AccessKind::Notify:
        // Notify falls through to false.
        break;
    }
    return false;
}

UserGrant UsmUserStore::granted(std::string_view user_name,
                                std::span<const std::uint8_t> context_name) const {
    const auto state = current();
    const auto found = state->users.find(user_name);
    // An unknown user, an inactive one, or one without an access entry gets the default grant with
    // both flags false.
    if (found == state->users.end() || found->second.status != RowStatus::active ||
        !found->second.access) {
        return {};
    }
    const auto& access = *found->second.access;
    if (!context_matches(access, context_name)) {
        return {};
    }
    return {.read = access.read_allowed, .write = access.write_allowed};
}

bool UsmUserStore::authorized(std::string_view user_name,
                              std::span<const std::uint8_t> context_name, AccessKind kind) const {
    return granted(user_name, context_name).allows(kind);
}

} // namespace quarvel::agent::usm

#pragma once

// The shared SNMPv3 user store: the users in a RowStore, the message processor's user lookups,
// the access check used when VACM is disabled, and the writer of the managed USM users block.

#include <memory>
#include <span>

#include "agent/config/config_file.hpp"
#include "agent/framework/registry/provider.hpp"
#include "agent/framework/rows/row_store.hpp"
#include "agent/security/usm/usm_user_block.hpp"
#include "agent/security/usm/usm_user_build.hpp"

namespace quarvel::agent::usm {

// What a user may do without VACM, the same for every object.
struct UserGrant {
    bool read = false;
    bool write = false;

    // Read and write as granted; Notify never.
    bool allows(AccessKind kind) const;
};

class UsmUserStore final : public snmp::AgentUsmUserProvider,
                           public RowStore<UsmUserState, &UsmUserState::version, &managed_users> {
public:
    // Configured users, then the persisted clones replayed on top of their sources; rows take
    // their access from `user_access` only when `apply_user_access` is set (VACM disabled).
    static ManagedResult<std::shared_ptr<UsmUserStore>>
    create(snmp::Bytes engine_id, std::span<const snmp::AgentUsmUser> configured,
           const UserAccessMap& user_access, std::span<const config::PersistedUsmUser> persisted,
           std::shared_ptr<config::AgentConfigFile> config_file, bool apply_user_access);

    // snmp::AgentUsmUserProvider: the material lives in the current state, which it keeps alive.
    snmp::SharedUsmSecurityMaterial active_user(std::string_view user_name) const override;
    std::vector<std::pair<std::string, snmp::SharedUsmSecurityMaterial>>
    active_users() const override;

    // Access without VACM: an active user with a group, the context matching the group's prefix,
    // and the group's read and write flags; nothing otherwise.
    UserGrant granted(std::string_view user_name, std::span<const std::uint8_t> context_name) const;
    // Whether `granted` allows `kind`.
    bool authorized(std::string_view user_name, std::span<const std::uint8_t> context_name,
                    AccessKind kind) const;

    const snmp::Bytes& engine_id() const { return engine_id_; }

    UsmUserStore(snmp::Bytes engine_id, UsmUserState state,
                 std::shared_ptr<config::AgentConfigFile> config_file)
        : RowStore(std::move(state), std::move(config_file)), engine_id_(std::move(engine_id)) {}

private:
    snmp::Bytes engine_id_;
};

} // namespace quarvel::agent::usm

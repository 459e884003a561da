#pragma once

// The shared SNMPv3 user store: the message processor's user lookups, the access check used when
// VACM is disabled, and the managed USM users block of the configuration file.
//
// Lock order: commit lock, state lock (only to swap the pointer), registration slot, then the
// registry's locks inside refresh_instances. The file lock is taken with no state lock held.

#include <memory>
#include <span>

#include "agent/config/config_file.hpp"
#include "agent/framework/provider.hpp"
#include "agent/framework/publisher.hpp"
#include "agent/framework/registration_slot.hpp"
#include "agent/framework/registry.hpp"
#include "agent/security/usm/usm_user_build.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent::usm {

class UsmUserStore final : public snmp::AgentUsmUserProvider {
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
    // and the group's read or write flag. Notify is never allowed.
    bool authorized(std::string_view user_name, std::span<const std::uint8_t> context_name,
                    AccessKind kind) const;

    std::shared_ptr<const UsmUserState> current() const { return state_.current(); }
    ManagedResult<UsmUserState> snapshot() const { return *current(); }
    // Installs `state` whole (commit and undo of a SET, under the commit lock).
    void replace_state(UsmUserState state) QUARVEL_REQUIRES(commit_lock_) {
        state_.replace(std::move(state));
    }
    // Puts `previous` back with version base + 2 after a commit failed, then refreshes.
    ManagedResult<void> rollback_after_failed_replace(UsmUserState previous,
                                                      std::uint64_t base_version)
        QUARVEL_REQUIRES(commit_lock_);

    // Replaces any stored handle.
    ManagedResult<void> set_registration(RegistrationHandle handle);
    ManagedResult<void> refresh_registration() const { return registration_.refresh(); }

    support::Mutex& commit_lock() const QUARVEL_RETURN_CAPABILITY(commit_lock_) {
        return commit_lock_;
    }
    const snmp::Bytes& engine_id() const { return engine_id_; }
    const std::shared_ptr<config::AgentConfigFile>& config_file() const { return config_file_; }

    // Rewrites the managed USM users block from the cloned users of `state`; without a file
    // nothing is written. Any I/O error is ResourceUnavailable.
    static ManagedResult<void> persist_state(const std::shared_ptr<config::AgentConfigFile>& file,
                                             const UsmUserState& state);

    UsmUserStore(snmp::Bytes engine_id, UsmUserState state,
                 std::shared_ptr<config::AgentConfigFile> config_file)
        : engine_id_(std::move(engine_id)), state_(std::move(state)),
          config_file_(std::move(config_file)) {}

private:
    snmp::Bytes engine_id_;
    Publisher<UsmUserState> state_;
    RegistrationSlot registration_;
    std::shared_ptr<config::AgentConfigFile> config_file_;
    mutable support::Mutex commit_lock_;
};

} // namespace quarvel::agent::usm

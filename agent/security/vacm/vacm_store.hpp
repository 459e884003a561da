#pragma once

// The shared VACM store: the current state behind a pointer swapped whole, so request tasks read
// it without blocking each other; the registration handle of the provider serving the tables; the
// configuration file holding the managed VACM block.
//
// Lock order: commit lock, state lock (only to swap the pointer), registration slot, then the
// registry's locks inside refresh_instances. The file lock is taken with no state lock held.

#include <memory>
#include <span>

#include "agent/config/config_file.hpp"
#include "agent/config/vacm_config.hpp"
#include "agent/core/managed_object_error.hpp"
#include "agent/framework/registration_slot.hpp"
#include "agent/framework/registry.hpp"
#include "agent/framework/state_cell.hpp"
#include "agent/security/vacm/vacm_state.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent::vacm {

class VacmStore {
public:
    // The configured rows, each list keyed uniquely; a repeated key is a RegistrationConflict.
    static ManagedResult<std::shared_ptr<VacmStore>>
    create(std::span<const config::VacmSecurityToGroupConfig> security_to_group,
           std::span<const config::VacmAccessConfig> access,
           std::span<const config::VacmViewConfig> views,
           std::shared_ptr<config::AgentConfigFile> config_file);

    // The current state; one pointer copy under a shared lock.
    std::shared_ptr<const VacmState> current() const;
    ManagedResult<VacmState> snapshot() const;
    // Installs `state` whole (commit and undo of a SET, under the commit lock).
    void replace_state(VacmState state) QUARVEL_REQUIRES(commit_lock_);
    // Puts `previous` back with version base + 2 after a commit failed, then refreshes.
    ManagedResult<void> rollback_after_failed_replace(VacmState previous,
                                                      std::uint64_t base_version)
        QUARVEL_REQUIRES(commit_lock_);

    // Replaces any stored handle.
    ManagedResult<void> set_registration(RegistrationHandle handle);
    // Has the registry re-read the provider's instances; nothing to do without a handle.
    ManagedResult<void> refresh_registration() const;

    // Held by a SET's commit and undo for their whole run.
    support::Mutex& commit_lock() const QUARVEL_RETURN_CAPABILITY(commit_lock_) {
        return commit_lock_;
    }
    const std::shared_ptr<config::AgentConfigFile>& config_file() const { return config_file_; }

    // Rewrites the managed VACM block from the rows not backed by ordinary configuration
    // elements; without a file nothing is written. Any I/O error is ResourceUnavailable.
    static ManagedResult<void> persist_state(const std::shared_ptr<config::AgentConfigFile>& file,
                                             const VacmState& state);
    // Persists the current state: at start-up this puts the managed block in canonical form.
    ManagedResult<void> persist_configured_state() const;

    VacmStore(VacmState state, std::shared_ptr<config::AgentConfigFile> config_file)
        : state_(std::move(state)), config_file_(std::move(config_file)) {}

private:
    StateCell<VacmState> state_;
    RegistrationSlot registration_;
    std::shared_ptr<config::AgentConfigFile> config_file_;
    mutable support::Mutex commit_lock_;
};

} // namespace quarvel::agent::vacm

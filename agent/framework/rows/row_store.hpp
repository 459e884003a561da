#pragma once

// The shared part of a writable table's store: its rows as one immutable state behind a pointer
// swapped whole, the registration handle of the provider serving them, the configuration file
// holding their managed block, and the commit lock a prepared SET holds through commit and undo.
// `Stamp` names the number a commit checks: the state's version, or a generation that other
// writers advance as well. `BlockOf(state)` is the managed block holding a state in the file.
//
// Lock order: commit lock, state lock (only to swap the pointer), registration slot, then the
// registry's locks inside refresh_instances. The file lock is taken with no state lock held.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "agent/config/config_file.hpp"
#include "agent/core/managed_object_error.hpp"
#include "agent/framework/registry/registration_slot.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/table/publisher.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent {

template <typename State, auto Stamp = &State::version, auto BlockOf = nullptr>
class RowStore {
public:
    static constexpr auto stamp = Stamp;

    RowStore(State state, std::shared_ptr<config::AgentConfigFile> config_file)
        : state_(std::move(state)), config_file_(std::move(config_file)) {}

    // The current state; one pointer copy under a shared lock.
    std::shared_ptr<const State> current() const { return state_.current(); }
    ManagedResult<State> snapshot() const { return *current(); }

    // Installs `state` whole (commit and undo of a SET, under the commit lock).
    void replace_state(State state) QUARVEL_REQUIRES(commit_lock_) {
        state_.replace(std::move(state));
    }
    // Puts `previous` back stamped base + 2 after a commit failed, then refreshes: a SET prepared
    // against either the base or the failed state then fails its check.
    ManagedResult<void> rollback_after_failed_replace(State previous, std::uint64_t base)
        QUARVEL_REQUIRES(commit_lock_) {
        previous.*Stamp = base + 2;
        replace_state(std::move(previous));
        return refresh_registration();
    }

    // Rewrites the managed block from `state`; without a file nothing is written. Any I/O error is
    // ResourceUnavailable.
    static ManagedResult<void>
    persist_state(const std::shared_ptr<config::AgentConfigFile>& file,
                  const State& state) requires(!std::is_null_pointer_v<decltype(BlockOf)>) {
        if (file == nullptr) {
            return {};
        }
        if (!BlockOf(state).write(*file)) {
            return std::unexpected(ManagedObjectError::resource_unavailable());
        }
        return {};
    }

    // Replaces any stored handle.
    void set_registration(RegistrationHandle handle) { registration_.set(std::move(handle)); }
    // Has the registry re-read the provider's instances; nothing to do without a handle.
    ManagedResult<void> refresh_registration() const { return registration_.refresh(); }

    // Held by a SET's commit and undo for their whole run.
    support::Mutex& commit_lock() const QUARVEL_RETURN_CAPABILITY(commit_lock_) {
        return commit_lock_;
    }
    const std::shared_ptr<config::AgentConfigFile>& config_file() const { return config_file_; }

private:
    Publisher<State> state_;
    RegistrationSlot registration_;
    std::shared_ptr<config::AgentConfigFile> config_file_;
    mutable support::Mutex commit_lock_;
};

} // namespace quarvel::agent

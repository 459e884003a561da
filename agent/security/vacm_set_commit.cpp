/*
 * Installs or reverts a prepared VACM SET under the store's commit lock. commit proceeds only
 * while the store still holds the version the SET was prepared from. It then replaces the state,
 * refreshes the registration and persists; a failed refresh or persist puts the kept state back.
 * undo acts only after a successful commit: it persists the previous state first, then installs it
 * under a new version and refreshes.
 */
#include <mutex>

#include "agent/security/vacm_set.hpp"

namespace quarvel::agent::vacm {
namespace {

// The state's maps and spin lock under another version.
VacmState with_version(const VacmState& state, std::uint64_t version) {
    VacmState out = state;
    out.version = version;
    return out;
}

} // namespace

ManagedResult<void> PreparedVacmSet::commit() {
    const std::lock_guard commit_lock(store_->commit_lock());
    // Example: a SET prepared at version 7 commits only if the store is still at 7, and installs
    // version 8. A store already at 8 means another change came in between, so the commit is
    // refused.
    const auto base_version = previous_.version;
    const auto kept = store_->current();
    if (kept->version != base_version) {
        return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    store_->replace_state(with_version(next_, base_version + 1));

    const auto roll_back = [&](ManagedObjectError error) -> ManagedResult<void> {
        if (auto rolled_back = store_->rollback_after_failed_replace(*kept, base_version);
            !rolled_back) {
            return std::unexpected(rolled_back.error());
        }
        return std::unexpected(std::move(error));
    };
    if (auto refreshed = store_->refresh_registration(); !refreshed) {
        return roll_back(refreshed.error());
    }
    // What is persisted is the state the store now holds, read back after the refresh.
    auto installed = store_->snapshot();
    if (!installed) {
        return std::unexpected(installed.error());
    }
    if (!VacmStore::persist_state(store_->config_file(), *installed)) {
        return roll_back(ManagedObjectError::resource_unavailable());
    }
    committed_ = true;
    return {};
}

ManagedResult<void> PreparedVacmSet::undo() {
    // Undoing a SET that never committed leaves the store and the file as they are.
    if (!committed_) {
        return {};
    }
    const std::lock_guard commit_lock(store_->commit_lock());
    if (auto persisted = VacmStore::persist_state(store_->config_file(), previous_); !persisted) {
        return persisted;
    }
    // The version is counted from the current one, not from previous_, so it still moves forward
    // past the committed version.
    store_->replace_state(with_version(previous_, store_->current()->version + 1));
    if (auto refreshed = store_->refresh_registration(); !refreshed) {
        return refreshed;
    }
    committed_ = false;
    return {};
}

} // namespace quarvel::agent::vacm

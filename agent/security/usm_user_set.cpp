/*
 * Commits or undoes one prepared usmUserTable SET under the store's commit lock. commit installs
 * the updated state at the next version, refreshes the registration and persists it, rolling back
 * to the kept state on failure. undo acts only after a successful commit; it persists the previous
 * state before installing it.
 */
#include "agent/security/usm_user_set.hpp"

namespace quarvel::agent::usm_user {

ManagedResult<void> PreparedUsmSet::roll_back(const UsmUserState& kept, ManagedObjectError error) {
    if (auto rolled = store_->rollback_after_failed_replace(kept, previous_.version); !rolled) {
        return rolled;
    }
    return std::unexpected(std::move(error));
}

ManagedResult<void> PreparedUsmSet::commit() {
    const std::lock_guard lock(store_->commit_lock());
    const auto base = previous_.version;
    const auto kept = store_->current();
    // Any commit since prepare, even one that leaves the same users, fails this one with
    // resourceUnavailable.
    if (kept->version != base) {
        return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    auto next = updated_;
    next.version = base + 1;
    store_->replace_state(std::move(next));
    if (auto refreshed = store_->refresh_registration(); !refreshed) {
        return roll_back(*kept, std::move(refreshed.error()));
    }
    auto snapshot = store_->snapshot();
    if (!snapshot) {
        return std::unexpected(std::move(snapshot.error()));
    }
    if (auto persisted = UsmUserStore::persist_state(store_->config_file(), *snapshot);
        !persisted) {
        return roll_back(*kept, ManagedObjectError::resource_unavailable());
    }
    committed_ = true;
    return {};
}

ManagedResult<void> PreparedUsmSet::undo() {
    if (!committed_) {
        return {};
    }
    const std::lock_guard lock(store_->commit_lock());
    if (auto persisted = UsmUserStore::persist_state(store_->config_file(), previous_);
        !persisted) {
        return persisted;
    }
    auto restored = previous_;
    // The restored state takes a version above the current one, so a SET prepared against the
    // committed state fails its own commit.
    restored.version = store_->current()->version + 1;
    store_->replace_state(std::move(restored));
    if (auto refreshed = store_->refresh_registration(); !refreshed) {
        return refreshed;
    }
    committed_ = false;
    return {};
}

} // namespace quarvel::agent::usm_user

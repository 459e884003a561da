#pragma once

// One prepared SET of a writable table whose store (a RowStore) holds one immutable state: the
// state as the SET leaves it, installed by commit only if the store's stamp is still the one seen
// at prepare, and put back by undo. Prepare, commit and undo run under the registry's SET mutex;
// the store's commit lock keeps its own writers out as well.

#include <cstdint>
#include <memory>
#include <utility>

#include "agent/framework/registry/provider.hpp"
#include "support/expected.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent {

template <typename Store, typename State>
class PreparedStateSet final : public PreparedSet {
public:
    // `previous` is the state seen at prepare, whose stamp is the base; the stamp of `updated` is
    // not used.
    PreparedStateSet(std::shared_ptr<Store> store, State previous, State updated)
        : store_(std::move(store)), previous_(std::move(previous)), updated_(std::move(updated)) {}

    // Installs the new state stamped base + 1, has the registry re-read the instances and
    // rewrites the store's managed block; either failure puts the previous state back.
    ManagedResult<void> commit() override {
        const support::MutexLock lock(store_->commit_lock());
        const auto base = previous_.*stamp;
        const auto kept = store_->current();
        if ((*kept).*stamp != base) {
            return std::unexpected(ManagedObjectError::resource_unavailable());
        }
        store_->replace_state(stamped(updated_, base + 1));
        if (auto refreshed = store_->refresh_registration(); !refreshed) {
            return roll_back(*kept, std::move(refreshed.error()));
        }
        if (auto persisted = Store::persist_state(store_->config_file(), updated_); !persisted) {
            return roll_back(*kept, ManagedObjectError::resource_unavailable());
        }
        committed_ = true;
        return {};
    }

    // Rewrites the block from the previous state, then installs it and refreshes.
    ManagedResult<void> undo() override {
        if (!committed_) {
            return {};
        }
        const support::MutexLock lock(store_->commit_lock());
        QUARVEL_TRY(Store::persist_state(store_->config_file(), previous_));
        store_->replace_state(stamped(previous_, (*store_->current()).*stamp + 1));
        QUARVEL_TRY(store_->refresh_registration());
        committed_ = false;
        return {};
    }

private:
    static constexpr auto stamp = Store::stamp;

    static State stamped(const State& state, std::uint64_t value) {
        State out = state;
        out.*stamp = value;
        return out;
    }

    ManagedResult<void> roll_back(const State& kept, ManagedObjectError error)
        QUARVEL_REQUIRES(store_->commit_lock()) {
        QUARVEL_TRY(store_->rollback_after_failed_replace(kept, previous_.*stamp));
        return std::unexpected(std::move(error));
    }

    std::shared_ptr<Store> store_;
    State previous_;
    State updated_;
    bool committed_ = false;
};

} // namespace quarvel::agent

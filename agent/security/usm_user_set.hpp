#pragma once

// One prepared usmUserTable SET: the users and spin lock as the SET leaves them, installed by
// commit only if the store has not changed since prepare, and put back by undo.

#include <memory>

#include "agent/framework/provider.hpp"
#include "agent/security/usm_user_store.hpp"

namespace quarvel::agent::usm_user {

class PreparedUsmSet final : public PreparedSet {
public:
    // `previous` is the state seen at prepare; its version is the base version.
    PreparedUsmSet(std::shared_ptr<UsmUserStore> store, UsmUserState previous, UsmUserState updated)
        : store_(std::move(store)), previous_(std::move(previous)), updated_(std::move(updated)) {}

    // Installs the new state, has the registry re-read the instances and rewrites the managed
    // USM users block; either failure puts the previous state back.
    ManagedResult<void> commit() override;
    // Rewrites the block from the previous state, then installs it.
    ManagedResult<void> undo() override;

private:
    ManagedResult<void> roll_back(const UsmUserState& kept, ManagedObjectError error);

    std::shared_ptr<UsmUserStore> store_;
    UsmUserState previous_;
    UsmUserState updated_;
    bool committed_ = false;
};

} // namespace quarvel::agent::usm_user

#pragma once

// The registration handle of the provider serving a store's table, stored once assembly has
// registered it; the store has the registry re-read the provider's instances after a change.

#include <optional>

#include "agent/framework/registry.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent {

class RegistrationSlot {
public:
    // Replaces any stored handle.
    void set(RegistrationHandle handle) {
        const support::MutexLock lock(mutex_);
        handle_.emplace(std::move(handle));
    }
    // Refreshes under the slot's lock; nothing to do without a handle.
    ManagedResult<void> refresh() const {
        const support::MutexLock lock(mutex_);
        if (!handle_) {
            return {};
        }
        return handle_->refresh_instances();
    }

private:
    mutable support::Mutex mutex_;
    std::optional<RegistrationHandle> handle_ QUARVEL_GUARDED_BY(mutex_);
};

} // namespace quarvel::agent

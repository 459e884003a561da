#pragma once

// The registration handle of a provider, stored once assembly has registered it: a store has the
// registry re-read its instances after a change, a refreshed group publishes its tables through it.

#include <memory>
#include <optional>

#include "agent/framework/registry/registry.hpp"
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
    // Publishes `next` through the registry, which returns the table it serves; without a
    // handle, `next` as it is.
    ManagedResult<std::shared_ptr<const SnapshotTable>> publish(SnapshotTable next) const {
        const support::MutexLock lock(mutex_);
        if (!handle_) {
            return std::make_shared<const SnapshotTable>(std::move(next));
        }
        return handle_->publish(std::move(next));
    }
    // The table the registry serves; null without a handle.
    ManagedResult<std::shared_ptr<const SnapshotTable>> published() const {
        const support::MutexLock lock(mutex_);
        if (!handle_) {
            return nullptr;
        }
        return handle_->published();
    }

private:
    mutable support::Mutex mutex_;
    std::optional<RegistrationHandle> handle_ QUARVEL_GUARDED_BY(mutex_);
};

} // namespace quarvel::agent

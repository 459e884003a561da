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
    // Replaces any stored handle; a table kept until now is dropped, the registry holding it.
    void set(RegistrationHandle handle) {
        const support::MutexLock lock(mutex_);
        handle_.emplace(std::move(handle));
        unregistered_.reset();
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
    // handle, keeps `next` as it is for the registration to take.
    ManagedResult<std::shared_ptr<const SnapshotTable>> publish(SnapshotTable next) {
        const support::MutexLock lock(mutex_);
        if (!handle_) {
            unregistered_ = std::make_shared<const SnapshotTable>(std::move(next));
            return unregistered_;
        }
        return handle_->publish(std::move(next));
    }
    // The table the registry serves; without a handle, the one kept (null when none was).
    ManagedResult<std::shared_ptr<const SnapshotTable>> published() const {
        const support::MutexLock lock(mutex_);
        if (!handle_) {
            return unregistered_;
        }
        return handle_->published();
    }

private:
    mutable support::Mutex mutex_;
    std::optional<RegistrationHandle> handle_ QUARVEL_GUARDED_BY(mutex_);
    // What publish() kept before the handle came.
    std::shared_ptr<const SnapshotTable> unregistered_ QUARVEL_GUARDED_BY(mutex_);
};

} // namespace quarvel::agent

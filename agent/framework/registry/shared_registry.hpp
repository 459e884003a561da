#pragma once

#include <exception>

#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/runtime/async_mutex.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent {

// Lock order: the SET queue, then the SET mutex, then the write mutex, then the publication lock.
struct SharedRegistry {
    SharedRegistry(mib::MibRegistry mib_registry, RegistryLimits registry_limits)
        : mib(std::move(mib_registry)), limits(registry_limits) {}

    std::shared_ptr<const RegistryState> current() const {
        const support::ReaderLock lock(publish_mutex);
        return state;
    }
    // Publications are built one at a time, under the write mutex.
    void publish(std::shared_ptr<const RegistryState> next) QUARVEL_REQUIRES(write_mutex) {
        const support::WriterLock lock(publish_mutex);
        state = std::move(next);
    }

    const mib::MibRegistry mib;
    const RegistryLimits limits;
    // Awaited by tasks before their SET goes to the blocking pool, and held until it ends: SETs
    // queue here, in order, without holding a thread each.
    runtime::AsyncMutex set_queue;
    // Held for the whole of one SET, on the thread that runs it.
    support::Mutex set_mutex;
    // Serialises the building of new publications.
    support::Mutex write_mutex QUARVEL_ACQUIRED_AFTER(set_mutex);
    std::uint64_t next_provider_id QUARVEL_GUARDED_BY(write_mutex) = 0;

private:
    mutable support::SharedMutex publish_mutex QUARVEL_ACQUIRED_AFTER(write_mutex);
    std::shared_ptr<const RegistryState>
        state QUARVEL_GUARDED_BY(publish_mutex) = std::make_shared<RegistryState>();
};

// Calls a provider; anything it throws becomes OperationFailed, so no exception leaves the
// registry.
template <typename F>
auto call_provider(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception&) {
        return std::unexpected(ManagedObjectError::operation_failed());
    }
}

namespace registry {

// Claims (sorted by OID) that nest inside one provider cannot be laid out.
ManagedResult<void> check_nesting(std::span<const ObjectClaim> claims, std::string_view provider);

} // namespace registry

} // namespace quarvel::agent

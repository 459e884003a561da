#pragma once

#include <exception>
#include <mutex>
#include <shared_mutex>

#include "agent/framework/registry.hpp"

namespace quarvel::agent {

// Lock order: the SET mutex, then the write mutex, then the publication lock.
struct RegistryInner {
    RegistryInner(mib::MibRegistry mib_registry, RegistryLimits registry_limits)
        : mib(std::move(mib_registry)), limits(registry_limits) {}

    std::shared_ptr<const RegistryState> current() const {
        const std::shared_lock lock(publish_mutex);
        return state;
    }
    void publish(std::shared_ptr<const RegistryState> next) {
        const std::unique_lock lock(publish_mutex);
        state = std::move(next);
    }

    const mib::MibRegistry mib;
    const RegistryLimits limits;
    // Held for the whole of one SET.
    std::mutex set_mutex;
    // Serialises the building of new publications; also guards next_provider_id.
    std::mutex write_mutex;
    std::uint64_t next_provider_id = 0;

private:
    mutable std::shared_mutex publish_mutex;
    std::shared_ptr<const RegistryState> state = std::make_shared<RegistryState>();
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

} // namespace quarvel::agent

/*
 * Holds the registry's shared state behind one pointer and changes it copy-on-write. A writer
 * takes the write mutex, copies the current state, edits the copy and publishes it whole. A
 * request's snapshot holds the state that was current when it was taken.
 */
#include "agent/framework/registry.hpp"

#include "agent/framework/registry_inner.hpp"

namespace quarvel::agent {

const ProviderEntry* RegistryState::provider(std::uint64_t id) const {
    // Binary search by id: this relies on `providers` staying sorted by id, which registration
    // order keeps.
    const auto it =
        std::ranges::lower_bound(providers, id, {}, [](const auto& entry) { return entry->id; });
    // Null when no provider has this id.
    return it != providers.end() && (*it)->id == id ? it->get() : nullptr;
}

ManagedObjectRegistry::ManagedObjectRegistry(mib::MibRegistry mib, RegistryLimits limits)
    : inner_(std::make_shared<RegistryInner>(std::move(mib), limits)) {}

const mib::MibRegistry& ManagedObjectRegistry::mib() const {
    return inner_->mib;
}

const RegistryLimits& ManagedObjectRegistry::limits() const {
    return inner_->limits;
}

ManagedResult<void>
ManagedObjectRegistry::set_mandatory_access_policy(std::shared_ptr<const AccessPolicy> policy) {
    const support::MutexLock lock(inner_->write_mutex);
    // The copy is taken under the write mutex, so a publication made by another writer between
    // reading and publishing cannot be lost.
    auto next = std::make_shared<RegistryState>(*inner_->current());
    next->mandatory_policy = std::move(policy);
    inner_->publish(std::move(next));
    return {};
}

ManagedResult<AgentIndexSnapshot> ManagedObjectRegistry::snapshot() const {
    return AgentIndexSnapshot(inner_->current(), inner_->limits.max_traversal_candidates);
}

} // namespace quarvel::agent

/*
 * Answers lookups on one registry state and forwards the registry's accessors to the shared
 * registry that all copies hold. Lookups are binary searches, so a state is expected to keep its
 * providers sorted by id and its index sorted by OID. Changing the mandatory policy copies the
 * current state under the write mutex, swaps the policy in the copy and publishes the copy. A
 * snapshot pairs the current state with one request's context.
 */
#include "agent/framework/registry/registry.hpp"

#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/shared_registry.hpp"

namespace quarvel::agent {

// Binary search by id: with ids 3, 7, 9, id 7 gives position 1, while id 8 lands on 9 and gives
// nothing.
std::optional<std::size_t> RegistryState::position(std::uint64_t id) const {
    const auto it =
        std::ranges::lower_bound(providers, id, {}, [](const auto& entry) { return entry->id; });
    if (it == providers.end() || (*it)->id != id) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - providers.begin());
}

const ProviderEntry* RegistryState::provider(std::uint64_t id) const {
    const auto found = position(id);
    return found ? providers[*found].get() : nullptr;
}

const IndexSegment* RegistryState::segment_over(std::span<const std::uint32_t> arcs) const {
    // Objects never nest: only the last one not after `arcs` can be a prefix of it.
    const auto it = std::ranges::upper_bound(*index, arcs, OidLess{}, &IndexSegment::oid);
    if (it == index->begin()) {
        return nullptr;
    }
    const auto& segment = *std::prev(it);
    const auto object = segment.oid.arcs();
    // The candidate counts only if its arcs are no longer than `arcs` and equal their start: a
    // segment 1.3.6.1.2.1.1 with arcs 1.3.6.1.2.1.1.5.0 matches on the first seven arcs and is
    // returned.
    return object.size() <= arcs.size() && std::ranges::equal(object, arcs.first(object.size()))
               ? &segment
               : nullptr;
}

ManagedObjectRegistry::ManagedObjectRegistry(mib::MibRegistry mib, RegistryLimits limits)
    : shared_(std::make_shared<SharedRegistry>(std::move(mib), limits)) {}

const mib::MibRegistry& ManagedObjectRegistry::mib() const {
    return shared_->mib;
}

const RegistryLimits& ManagedObjectRegistry::limits() const {
    return shared_->limits;
}

ManagedResult<void>
ManagedObjectRegistry::set_mandatory_access_policy(std::shared_ptr<const AccessPolicy> policy) {
    const support::MutexLock lock(shared_->write_mutex);
    // Copy-on-write: holding the write mutex keeps two writers from copying the same state and one
    // of them losing its change.
    auto next = std::make_shared<RegistryState>(*shared_->current());
    next->mandatory_policy = std::move(policy);
    shared_->publish(std::move(next));
    return {};
}

ManagedResult<AgentIndexSnapshot>
ManagedObjectRegistry::snapshot(const RequestContext& context) const {
    return AgentIndexSnapshot(shared_->current(), context, shared_->limits.max_traversal_candidates);
}

RequestAccess RequestAccess::decide(const RegistryState& state, const RequestContext& context) {
    // Both policies are dereferenced unchecked, so a state is expected to carry both.
    return {state.mandatory_policy->decide(context), state.ordinary_policy->decide(context)};
}

} // namespace quarvel::agent

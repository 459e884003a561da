/*
 * Keeps the registry's instance index consistent with what providers publish. The index is a
 * sorted list of instance OIDs, each tagged with its provider, syntax and list position.
 * register_claims reads a new provider's OIDs and checks them against its claims before taking the
 * write mutex. Under the mutex it copies the current state, rejects object claims already owned,
 * adds the provider, rebuilds the index and publishes the copy. refresh_instances re-reads a
 * registered provider's OIDs and rebuilds only when the index does not already hold exactly those
 * OIDs for it.
 */
#include <unordered_set>

#include <fmt/format.h>

#include "agent/framework/registry.hpp"
#include "agent/framework/registry_inner.hpp"
#include "support/expected.hpp"

namespace quarvel::agent {
namespace registry {
namespace {

// Seeds with the arc count, then multiplies and xors in each arc, so OIDs of different lengths
// start from different seeds; used for duplicate detection in validate_instances.
struct OidHash {
    std::size_t operator()(const snmp::Oid& oid) const {
        std::size_t hash = oid.size();
        for (const auto arc : oid) {
            hash = hash * 1000003u ^ arc;
        }
        return hash;
    }
};

} // namespace

// Returns the first claim under which oid is an instance: a strict extension of the claim's OID
// whose extra arcs are a single 0 for a scalar or a valid index suffix for a table. E.g. a scalar
// claim 1.3.6.1.2.1.1.3 accepts 1.3.6.1.2.1.1.3.0 but not 1.3.6.1.2.1.1.3 or 1.3.6.1.2.1.1.3.0.0.
const ObjectClaim* claim_for_instance(std::span<const ObjectClaim> claims, const snmp::Oid& oid) {
    for (const auto& claim : claims) {
        // The claim's own OID names the object, never an instance, so equal length is skipped.
        if (!oid.starts_with(claim.oid) || oid.size() == claim.oid.size()) {
            continue;
        }
        const auto suffix = oid.arcs().subspan(claim.oid.size());
        // A table claim without indexes accepts no instance.
        if (claim.scalar ? suffix.size() == 1 && suffix[0] == 0
                         : claim.indexes && table::validate_index_suffix(*claim.indexes, suffix)) {
            return &claim;
        }
    }
    return nullptr;
}

ManagedResult<void> validate_instances(std::span<const ObjectClaim> claims,
                                       std::span<const snmp::Oid> instances,
                                       std::size_t max_instances) {
    if (instances.size() > max_instances) {
        return std::unexpected(ManagedObjectError::limit_exceeded(
            fmt::format("provider instance limit {} exceeded", max_instances)));
    }
    std::unordered_set<snmp::Oid, OidHash> seen;
    seen.reserve(instances.size());
    for (const auto& oid : instances) {
        if (claim_for_instance(claims, oid) == nullptr) {
            return std::unexpected(ManagedObjectError::schema(
                fmt::format("undeclared or invalid instance OID {}", oid)));
        }
        // Runs after the claim check, so an OID that is both undeclared and repeated reports a
        // schema error, not a conflict.
        if (!seen.insert(oid).second) {
            return std::unexpected(ManagedObjectError::registration_conflict(
                fmt::format("duplicate instance OID {}", oid)));
        }
    }
    return {};
}

// Walks the sorted index once and compares the provider's entries, in index order, with instances
// element by element. E.g. the index holds A,B for the provider and instances is B,A: false at the
// first entry, so an unsorted list forces a rebuild even when the set is unchanged.
bool publishes_exactly(const InstanceIndex& index, std::uint64_t provider_id,
                       std::span<const snmp::Oid> instances) {
    auto next = instances.begin();
    for (const auto& [oid, ref] : index) {
        if (ref.provider_id != provider_id) {
            continue;
        }
        if (next == instances.end() || *next != oid) {
            return false;
        }
        ++next;
    }
    return next == instances.end();
}

// Keeps every other provider's entries and replaces entry's with instances; on failure state is
// left untouched.
ManagedResult<void> update_provider_index(RegistryState& state, const ProviderEntry& entry,
                                          std::vector<snmp::Oid> instances,
                                          const RegistryLimits& limits) {
    std::vector<InstanceIndex::Entry> kept;
    kept.reserve(state.index->size() + instances.size());
    for (const auto& item : *state.index) {
        if (item.second.provider_id != entry.id) {
            kept.push_back(item);
        }
    }
    // The first `others` entries keep index order, so they stay sorted and can be binary-searched.
    // New OIDs are checked only against them; duplicates among the new ones are left to
    // validate_instances.
    const auto others = static_cast<std::ptrdiff_t>(kept.size());
    for (std::size_t position = 0; position < instances.size(); ++position) {
        auto& oid = instances[position];
        const auto* claim = claim_for_instance(entry.claims, oid);
        if (claim == nullptr) {
            return std::unexpected(ManagedObjectError::schema(
                fmt::format("provider {} published undeclared instance {}",
                            entry.provider->descriptor().name, oid)));
        }
        const auto clash = std::ranges::lower_bound(kept.begin(), kept.begin() + others, oid,
                                                    OidLess{}, &InstanceIndex::Entry::first);
        if (clash != kept.begin() + others && clash->first == oid) {
            return std::unexpected(ManagedObjectError::registration_conflict(
                fmt::format("instance {} is published by providers {} and {}", oid,
                            clash->second.provider_id, entry.id)));
        }
        // Counts the whole index, not just this provider: with a limit of 10 and 9 kept entries,
        // the first new OID fits and the second fails.
        if (kept.size() + 1 > limits.max_managed_instances) {
            return std::unexpected(ManagedObjectError::limit_exceeded(
                fmt::format("managed instance limit {} exceeded", limits.max_managed_instances)));
        }
        // position is the OID's place in the provider's list; reads later hand it back to
        // get_listed.
        kept.emplace_back(std::move(oid), InstanceRef{claim->syntax, entry.id, position});
    }
    const auto added = kept.begin() + others;
    // Sorting only the appended tail and merging it with the sorted prefix yields one sorted
    // vector.
    std::ranges::sort(added, kept.end(), OidLess{}, &InstanceIndex::Entry::first);
    std::ranges::inplace_merge(kept, added, OidLess{}, &InstanceIndex::Entry::first);
    state.index = std::make_shared<const InstanceIndex>(std::move(kept));
    return {};
}

} // namespace registry

ManagedResult<RegistrationHandle>
ManagedObjectRegistry::register_claims(std::shared_ptr<const ManagedObjectProvider> provider,
                                       std::vector<ObjectClaim> claims) {
    // The provider is called and its OIDs validated before the write mutex is taken; only state
    // checks and the rebuild run under it.
    QUARVEL_TRY_ASSIGN(auto instances, call_provider([&] { return provider->instance_oids(); }));
    const auto& limits = inner_->limits;
    QUARVEL_TRY(registry::validate_instances(claims, instances, limits.max_instances_per_provider));

    const support::MutexLock lock(inner_->write_mutex);
    // The copy stays the latest state until publish, because every writer holds write_mutex.
    RegistryState next = *inner_->current();
    if (next.providers.size() >= limits.max_providers) {
        return std::unexpected(ManagedObjectError::limit_exceeded(
            fmt::format("provider limit {} reached", limits.max_providers)));
    }
    // Conflicts are checked only on an exact claim OID, not on prefixes.
    for (const auto& claim : claims) {
        if (const auto owner = next.owners.find(claim.oid); owner != next.owners.end()) {
            return std::unexpected(ManagedObjectError::registration_conflict(fmt::format(
                "object {} is already owned by provider {}", claim.oid, owner->second)));
        }
    }
    auto& counter = inner_->next_provider_id;
    const std::uint64_t id = counter;
    // The counter stops at UINT64_MAX instead of wrapping to 0.
    counter += counter == UINT64_MAX ? 0 : 1;
    auto entry = std::make_shared<const ProviderEntry>(
        ProviderEntry{std::move(claims), std::move(provider), id});
    for (const auto& claim : entry->claims) {
        next.owners.emplace(claim.oid, id);
    }
    next.providers.push_back(entry);
    // On failure `next` is dropped whole: the entry and its owners never become visible.
    QUARVEL_TRY(registry::update_provider_index(next, *entry, std::move(instances), limits));
    inner_->publish(std::make_shared<const RegistryState>(std::move(next)));
    return RegistrationHandle(*this, id);
}

ManagedResult<void> RegistrationHandle::refresh_instances() const {
    // A failed lock means the registry is gone.
    const auto owner = registry_.lock();
    if (!owner) {
        return std::unexpected(ManagedObjectError::operation_failed());
    }
    auto& inner = *owner;
    const auto state = inner.current();
    const ProviderEntry* found = state->provider(id_);
    if (found == nullptr) {
        return std::unexpected(
            ManagedObjectError::schema(fmt::format("provider {} is not registered", id_)));
    }
    // Read outside the mutex; `state` keeps `found` alive.
    QUARVEL_TRY_ASSIGN(auto instances,
                       call_provider([&] { return found->provider->instance_oids(); }));
    const support::MutexLock lock(inner.write_mutex);
    // Re-read under the mutex, since another writer may have published after `state` was taken.
    const auto latest = inner.current();
    if (registry::publishes_exactly(*latest->index, id_, instances)) {
        return {};
    }
    // Validation runs only when the published set differs.
    QUARVEL_TRY(registry::validate_instances(found->claims, instances,
                                             inner.limits.max_instances_per_provider));
    RegistryState next = *latest;
    QUARVEL_TRY(registry::update_provider_index(next, *found, std::move(instances), inner.limits));
    inner.publish(std::make_shared<const RegistryState>(std::move(next)));
    return {};
}

} // namespace quarvel::agent

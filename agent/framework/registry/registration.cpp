// Registering a provider, and the publications its RegistrationHandle makes: each builds the next
// registry state with the provider's instances in the index, checked and cut to the limits.
#include <fmt/format.h>

#include "agent/core/log.hpp"
#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/registry/shared_registry.hpp"
#include "support/expected.hpp"

namespace quarvel::agent {
namespace registry {

const ObjectClaim* claim_for_instance(std::span<const ObjectClaim> claims, const snmp::Oid& oid) {
    for (const auto& claim : claims) {
        if (!oid.starts_with(claim.oid) || oid.size() == claim.oid.size()) {
            continue;
        }
        const auto suffix = oid.arcs().subspan(claim.oid.size());
        if (claim.scalar ? suffix.size() == 1 && suffix[0] == 0
                         : claim.indexes && table::validate_index_suffix(*claim.indexes, suffix)) {
            return &claim;
        }
    }
    return nullptr;
}

// Claims that nest inside one provider cannot be laid out.
ManagedResult<void> check_nesting(std::span<const ObjectClaim> claims, std::string_view provider) {
    for (std::size_t i = 1; i < claims.size(); ++i) {
        if (claims[i].oid.starts_with(claims[i - 1].oid)) {
            return std::unexpected(ManagedObjectError::registration_conflict(
                fmt::format("provider {} claims object {} inside object {}", provider,
                            claims[i].oid, claims[i - 1].oid)));
        }
    }
    return {};
}

} // namespace registry

namespace {

using Table = std::shared_ptr<const SnapshotTable>;

ManagedObjectError provider_limit_error(std::size_t max, std::string_view provider) {
    return ManagedObjectError::limit_exceeded(
        fmt::format("provider instance limit {} exceeded by provider {}", max, provider));
}

ManagedObjectError managed_limit_error(std::size_t max, std::string_view provider) {
    return ManagedObjectError::limit_exceeded(
        fmt::format("managed instance limit {} exceeded by provider {}", max, provider));
}

// The most instances one provider may publish while the others hold `others`: its own limit, or
// the room the managed instance limit leaves, whichever is lower.
std::size_t instance_limit(const RegistryLimits& limits, std::size_t others) {
    const auto room = limits.max_managed_instances - std::min(others, limits.max_managed_instances);
    return std::min(limits.max_instances_per_provider, room);
}

// Whether a publication held to `limit` is held by the managed instance limit rather than by the
// provider's own.
bool held_by_registry(const RegistryLimits& limits, std::size_t limit) {
    return limit < limits.max_instances_per_provider;
}

// The limit that holds a publication to `limit`, as the log lines name it.
std::string limit_text(const RegistryLimits& limits, std::size_t limit) {
    return held_by_registry(limits, limit)
               ? fmt::format("the managed instance limit {}", limits.max_managed_instances)
               : fmt::format("its instance limit {}", limits.max_instances_per_provider);
}

bool extends(std::span<const std::uint32_t> arcs, const snmp::Oid& prefix) {
    return arcs.size() >= prefix.size() &&
           std::ranges::equal(arcs.first(prefix.size()), prefix.arcs());
}

// "MODULE::table" for the conceptual table `table` of `layout`, or its OID.
std::string table_name(const mib::MibRegistry& mib, const InstanceLayout& layout,
                       std::size_t table) {
    const auto entry = layout.entry(table);
    if (const auto parent = entry.parent()) {
        if (const auto node = mib.node_by_oid(*parent)) {
            return fmt::format("{}::{}", node->module->name, node->node().name);
        }
        return parent->to_string();
    }
    return entry.to_string();
}

// Logs the tables a newly published table of `entry` starts and stops serving cut, naming the
// limit that holds them: the provider's own or the managed instance limit.
void log_cut_changes(const SharedRegistry& shared, const ProviderEntry& entry,
                     const SnapshotTable* previous, const SnapshotTable& next) {
    const auto& name = entry.provider->descriptor().name;
    const auto was_cut = [](const SnapshotTable* table, std::size_t index) {
        return table != nullptr &&
               std::ranges::find(table->cuts(), index, &SnapshotTable::Cut::table) !=
                   table->cuts().end();
    };
    for (const auto& cut : next.cuts()) {
        if (!was_cut(previous, cut.table)) {
            log::warn(log::target_managed_object,
                      "provider {} is over {}: table {} is served cut to its first {} of {} "
                      "instances",
                      name, limit_text(shared.limits, cut.limit),
                      table_name(shared.mib, *entry.layout, cut.table), cut.kept, cut.instances);
        }
    }
    if (previous == nullptr) {
        return;
    }
    for (const auto& cut : previous->cuts()) {
        if (!was_cut(&next, cut.table)) {
            log::info(log::target_managed_object,
                      "provider {} fits {} again: table {} is served whole", name,
                      limit_text(shared.limits, cut.limit),
                      table_name(shared.mib, *entry.layout, cut.table));
        }
    }
}

// `table`, published by a provider while the others hold `others` instances, cut to fit both
// its own instance limit and the room the managed instance limit leaves; refused when its scalars
// alone do not fit. An instance list (a provider read through get()) is never cut: over a limit
// it is refused whole.
ManagedResult<Table> cut_to_fit(SnapshotTable table, std::size_t others,
                                const RegistryLimits& limits, std::string_view provider) {
    const auto limit = instance_limit(limits, others);
    if (table.has_values() && !table.cut_to(limit)) {
        return std::unexpected(
            held_by_registry(limits, limit)
                ? managed_limit_error(limits.max_managed_instances, provider)
                : provider_limit_error(limits.max_instances_per_provider, provider));
    }
    return std::make_shared<const SnapshotTable>(std::move(table));
}

// `latest` with `table` as the instances of the provider at `position`.
ManagedResult<RegistryState> with_instances(const RegistryState& latest, std::size_t position,
                                            Table table, const RegistryLimits& limits) {
    const auto count = latest.instance_count - latest.instances[position]->size() + table->size();
    if (count > limits.max_managed_instances) {
        return std::unexpected(managed_limit_error(
            limits.max_managed_instances, latest.providers[position]->provider->descriptor().name));
    }
    RegistryState next = latest;
    next.instances[position] = std::move(table);
    next.instance_count = count;
    return next;
}

// An instance that the new provider's `table` and a registered provider both publish, where one's
// object nests under the other's; else an overlap of the two objects is refused.
ManagedObjectError overlap_error(const RegistryState& state, const IndexSegment& other,
                                 const ProviderEntry& entry, const SnapshotTable& table,
                                 std::size_t claim) {
    const auto& theirs = *state.instances[other.provider];
    const auto other_id = state.providers[other.provider]->id;
    const auto shared = [&](const SnapshotTable& from, std::size_t from_claim,
                            const snmp::Oid& object,
                            const SnapshotTable& in) -> std::optional<snmp::Oid> {
        for (std::size_t cell = 0; cell < from.cells(from_claim); ++cell) {
            auto oid = object.appended(from.suffix({from_claim, cell}));
            if (in.locate(oid.arcs())) {
                return oid;
            }
        }
        return std::nullopt;
    };
    const auto& ours = entry.layout->claims()[claim].oid;
    auto found = shared(table, claim, ours, theirs);
    if (!found) {
        found = shared(theirs, other.claim, other.oid, table);
    }
    if (found) {
        return ManagedObjectError::registration_conflict(fmt::format(
            "instance {} is published by providers {} and {}", *found, other_id, entry.id));
    }
    return ManagedObjectError::registration_conflict(
        fmt::format("object {} overlaps object {} of provider {}", ours, other.oid, other_id));
}

// Refuses a claim some registered object already is, contains or lies under.
ManagedResult<void> check_claims(const RegistryState& state, const ProviderEntry& entry,
                                 const SnapshotTable& table) {
    const auto& index = *state.index;
    const auto claims = entry.layout->claims();
    for (std::size_t claim = 0; claim < claims.size(); ++claim) {
        const auto& oid = claims[claim].oid;
        const auto* over = state.segment_over(oid.arcs());
        if (over == nullptr) {
            const auto under = std::ranges::lower_bound(index, oid, OidLess{}, &IndexSegment::oid);
            if (under != index.end() && extends(under->oid.arcs(), oid)) {
                over = &*under;
            }
        }
        if (over != nullptr) {
            return std::unexpected(overlap_error(state, *over, entry, table, claim));
        }
    }
    return {};
}

// The index with the claims of the provider at `position` added.
std::shared_ptr<const std::vector<IndexSegment>> with_segments(const RegistryState& state,
                                                               std::size_t position) {
    auto index = *state.index;
    const auto claims = state.providers[position]->layout->claims();
    for (std::size_t claim = 0; claim < claims.size(); ++claim) {
        index.push_back({claims[claim].oid, static_cast<std::uint32_t>(position),
                         static_cast<std::uint32_t>(claim)});
    }
    std::ranges::sort(index, OidLess{}, &IndexSegment::oid);
    return std::make_shared<const std::vector<IndexSegment>>(std::move(index));
}

// `table` as the table of provider `name`, whose layout is `layout`: it must be written in a
// layout with the same claims (or be the empty default table).
ManagedResult<SnapshotTable> in_provider_layout(SnapshotTable table,
                                                std::shared_ptr<const InstanceLayout> layout,
                                                std::string_view name) {
    auto served = SnapshotTable::in_layout(std::move(table), std::move(layout));
    if (!served) {
        return std::unexpected(ManagedObjectError::schema(
            fmt::format("provider {} published a table not written in its layout", name)));
    }
    return std::move(*served);
}

// The provider's first table: its published one, else its instance list.
ManagedResult<SnapshotTable> first_table(const ManagedObjectProvider& provider,
                                         const std::shared_ptr<const InstanceLayout>& layout,
                                         const RegistryLimits& limits) {
    const auto& name = provider.descriptor().name;
    QUARVEL_TRY_ASSIGN(const auto published, call_provider([&] {
                           return ManagedResult<Table>(provider.published_table());
                       }));
    if (published) {
        return in_provider_layout(*published, layout, name);
    }
    QUARVEL_TRY_ASSIGN(auto instances, call_provider([&] { return provider.instance_oids(); }));
    if (instances.size() > limits.max_instances_per_provider) {
        return std::unexpected(provider_limit_error(limits.max_instances_per_provider, name));
    }
    return SnapshotTable::listed(instances, layout);
}

} // namespace

ManagedResult<RegistrationHandle>
ManagedObjectRegistry::register_claims(std::shared_ptr<const ManagedObjectProvider> provider,
                                       std::vector<ObjectClaim> claims) {
    const auto& limits = shared_->limits;
    std::ranges::sort(claims, OidLess{}, &ObjectClaim::oid);
    QUARVEL_TRY(registry::check_nesting(claims, provider->descriptor().name));
    auto layout = std::make_shared<const InstanceLayout>(std::move(claims));
    QUARVEL_TRY_ASSIGN(auto first, first_table(*provider, layout, limits));

    const support::MutexLock lock(shared_->write_mutex);
    const auto latest = shared_->current();
    if (latest->providers.size() >= limits.max_providers) {
        return std::unexpected(ManagedObjectError::limit_exceeded(
            fmt::format("provider limit {} reached", limits.max_providers)));
    }
    for (const auto& claim : layout->claims()) {
        const auto* owner = latest->segment_over(claim.oid.arcs());
        if (owner != nullptr && owner->oid == claim.oid) {
            return std::unexpected(ManagedObjectError::registration_conflict(
                fmt::format("object {} is already owned by provider {}", claim.oid,
                            latest->providers[owner->provider]->id)));
        }
    }
    QUARVEL_TRY_ASSIGN(const auto table, cut_to_fit(std::move(first), latest->instance_count,
                                                    limits, provider->descriptor().name));
    auto& counter = shared_->next_provider_id;
    const std::uint64_t id = counter;
    counter += counter == UINT64_MAX ? 0 : 1;
    auto entry = std::make_shared<const ProviderEntry>(
        ProviderEntry{std::move(layout), std::move(provider), id});
    // On failure the new state is dropped whole: the entry and its claims never become visible.
    QUARVEL_TRY(check_claims(*latest, *entry, *table));
    RegistryState grown = *latest;
    grown.providers.push_back(entry);
    grown.instances.push_back(std::make_shared<const SnapshotTable>());
    const auto position = grown.providers.size() - 1;
    QUARVEL_TRY_ASSIGN(auto next, with_instances(grown, position, table, limits));
    next.index = with_segments(next, position);
    shared_->publish(std::make_shared<const RegistryState>(std::move(next)));
    log_cut_changes(*shared_, *entry, nullptr, *table);
    return RegistrationHandle(*this, id);
}

namespace {

// The registry and the position of provider `id` in its current state.
struct Registered {
    std::shared_ptr<SharedRegistry> shared;
    std::shared_ptr<const RegistryState> state;
    std::size_t position;
};

ManagedResult<Registered> registered(const std::weak_ptr<SharedRegistry>& registry,
                                     std::uint64_t id) {
    auto shared = registry.lock();
    if (!shared) {
        return std::unexpected(ManagedObjectError::operation_failed());
    }
    auto state = shared->current();
    const auto position = state->position(id);
    if (!position) {
        return std::unexpected(
            ManagedObjectError::schema(fmt::format("provider {} is not registered", id)));
    }
    return Registered{std::move(shared), std::move(state), *position};
}

} // namespace

ManagedResult<void> RegistrationHandle::refresh_instances() const {
    QUARVEL_TRY_ASSIGN(const auto found, registered(registry_, id_));
    const auto& entry = *found.state->providers[found.position];
    if (found.state->instances[found.position]->has_values()) {
        return {};
    }
    QUARVEL_TRY_ASSIGN(auto instances,
                       call_provider([&] { return entry.provider->instance_oids(); }));
    auto& shared = *found.shared;
    if (instances.size() > shared.limits.max_instances_per_provider) {
        return std::unexpected(provider_limit_error(shared.limits.max_instances_per_provider,
                                                    entry.provider->descriptor().name));
    }
    {
        // A refresh that lists the published instances again changes nothing.
        const support::MutexLock lock(shared.write_mutex);
        if (shared.current()->instances[found.position]->holds_exactly(instances)) {
            return {};
        }
    }
    QUARVEL_TRY_ASSIGN(auto listed, SnapshotTable::listed(instances, entry.layout));
    const support::MutexLock lock(shared.write_mutex);
    const auto latest = shared.current();
    QUARVEL_TRY_ASSIGN(auto next,
                       with_instances(*latest, found.position,
                                      std::make_shared<const SnapshotTable>(std::move(listed)),
                                      shared.limits));
    shared.publish(std::make_shared<const RegistryState>(std::move(next)));
    return {};
}

ManagedResult<std::shared_ptr<const SnapshotTable>>
RegistrationHandle::publish(SnapshotTable next) const {
    QUARVEL_TRY_ASSIGN(const auto found, registered(registry_, id_));
    const auto& entry = *found.state->providers[found.position];
    auto& shared = *found.shared;
    const auto& name = entry.provider->descriptor().name;
    QUARVEL_TRY_ASSIGN(auto served, in_provider_layout(std::move(next), entry.layout, name));
    const support::MutexLock lock(shared.write_mutex);
    // The room is that of the state this publication replaces: publications are built one at a
    // time, so no other provider's grows before it is swapped in.
    const auto latest = shared.current();
    const auto& previous = *latest->instances[found.position];
    auto table = cut_to_fit(std::move(served), latest->instance_count - previous.size(),
                            shared.limits, name);
    if (!table) {
        log::warn(log::target_managed_object,
                  "{}: the provider keeps serving its previous instances", table.error());
        return std::unexpected(std::move(table.error()));
    }
    QUARVEL_TRY_ASSIGN(auto state, with_instances(*latest, found.position, *table, shared.limits));
    shared.publish(std::make_shared<const RegistryState>(std::move(state)));
    log_cut_changes(shared, entry, &previous, **table);
    return std::move(*table);
}

ManagedResult<std::shared_ptr<const SnapshotTable>> RegistrationHandle::published() const {
    QUARVEL_TRY_ASSIGN(const auto found, registered(registry_, id_));
    return found.state->instances[found.position];
}

} // namespace quarvel::agent

// The request's view of the registry: reads through the index, the providers and the access
// policies.
#include "agent/framework/registry/index_snapshot.hpp"

#include <fmt/format.h>

#include "agent/core/log.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/registry/shared_registry.hpp"
#include "agent/framework/table/syntax_validation.hpp"

namespace quarvel::agent {
namespace {

// The value of one instance, checked against its object's syntax: from the published table, or
// asked of the provider; nothing when the instance does not exist now. Failures are logged.
ManagedResult<std::optional<snmp::Value>>
read_instance(const ProviderEntry& entry, const SnapshotTable& table, SnapshotTable::Cell cell,
              const RequestContext& context, const snmp::Oid& requested,
              const snmp::Oid* candidate) {
    const auto& oid = candidate != nullptr ? *candidate : requested;
    const char* operation = candidate != nullptr ? "traversal" : "get";
    const auto failed = [&](ManagedObjectError error) -> ManagedResult<std::optional<snmp::Value>> {
        registry::log_read_provider_failure(operation, context, requested, candidate, entry, error);
        return std::unexpected(std::move(error));
    };
    const auto& syntax = *entry.layout->claims()[cell.claim].syntax;
    // A published table answers without asking the provider. `serves` can still hide a published
    // value from this request's context, and a hidden value reads as a missing instance.
    if (const auto* published = table.value(cell)) {
        if (!entry.provider->serves(context, *published)) {
            return std::nullopt;
        }
        // Published values are checked against the object's syntax on every read, not only when
        // they are published.
        if (auto valid = table::validate_syntax_value(syntax, *published); !valid) {
            return failed(std::move(valid.error()));
        }
        return *published;
    }
    // The cell's position in the listed table is passed as a hint, so a provider that keeps the
    // same order can answer without searching.
    auto value = call_provider(
        [&] { return entry.provider->get_listed(context, oid, table.position(cell)); });
    if (!value) {
        return failed(std::move(value.error()));
    }
    // An absent value is not validated; it reaches the caller as "no instance now".
    if (*value) {
        if (auto valid = table::validate_syntax_value(syntax, **value); !valid) {
            return failed(std::move(valid.error()));
        }
    }
    return value;
}

} // namespace

// Existence is decided before access. An unclaimed OID gives NoSuchObject, and so does a claimed
// instance that access denies. A claimed object without the instance gives NoSuchInstance.
GetOutcome AgentIndexSnapshot::get(const RequestContext& context, const snmp::Oid& oid) const {
    const auto* segment = state_->segment_over(oid.arcs());
    if (segment == nullptr) {
        return outcome::NoSuchObject{};
    }
    const auto& table = *state_->instances[segment->provider];
    const auto cell = table.find_cell(segment->claim, oid.arcs().subspan(segment->oid.size()));
    if (!cell) {
        return outcome::NoSuchInstance{};
    }
    if (!access_.allows(oid, AccessKind::Read)) {
        return outcome::NoSuchObject{};
    }
    const auto& entry = *state_->providers[segment->provider];
    auto value = read_instance(entry, table, {segment->claim, *cell}, context, oid, nullptr);
    if (!value) {
        return outcome::Failed{std::move(value.error())};
    }
    // The provider reported the instance as gone after the table listed it.
    if (!*value) {
        return outcome::NoSuchInstance{};
    }
    return outcome::Found{{oid, std::move(**value)}};
}

NextOutcome AgentIndexSnapshot::get_next_with_budget(const RequestContext& context,
                                                     const snmp::Oid& oid,
                                                     std::size_t& budget) const {
    const auto& index = *state_->index;
    const auto arcs = oid.arcs();
    // The start when `oid` lies under no claimed object: the first segment ordered after it,
    // scanned from its first cell.
    auto segment = std::ranges::upper_bound(index, arcs, OidLess{}, &IndexSegment::oid);
    std::size_t from = 0;
    // The object `oid` is an instance of (or names) holds the first candidates: those after it.
    if (const auto* over = state_->segment_over(arcs); over != nullptr) {
        // Turns the segment pointer into an index iterator.
        segment = index.begin() + (over - index.data());
        from = state_->instances[over->provider]->first_after(over->claim,
                                                              arcs.subspan(over->oid.size()));
    }
    snmp::Oid candidate;
    // Only the first segment starts part-way through; each later one starts at cell 0.
    for (; segment != index.end(); ++segment, from = 0) {
        const auto& table = *state_->instances[segment->provider];
        for (std::size_t cell = from; cell < table.cells(segment->claim); ++cell) {
            // The budget is taken by reference, so successive calls (a GETBULK's steps) draw from
            // one pool. Every candidate costs one unit, including those that access denies or that
            // turn out absent.
            if (budget == 0) {
                return outcome::Failed{ManagedObjectError::limit_exceeded(
                    fmt::format("traversal candidate limit {} exceeded", traversal_limit_))};
            }
            --budget;
            const SnapshotTable::Cell at{segment->claim, cell};
            // One OID buffer is reused for every candidate, rebuilt as the segment's OID followed
            // by the cell's index suffix.
            candidate.clear();
            candidate.append(segment->oid.arcs());
            candidate.append(table.suffix(at));
            // Denied candidates are skipped silently, so traversal never reveals them.
            if (!access_.allows(candidate, AccessKind::Read)) {
                continue;
            }
            const auto& entry = *state_->providers[segment->provider];
            // `oid` is passed as the requested OID only for the failure log; the value read is the
            // candidate's.
            auto value = read_instance(entry, table, at, context, oid, &candidate);
            if (!value) {
                return outcome::Failed{std::move(value.error())};
            }
            // An absent value moves on to the next candidate instead of ending the walk.
            if (*value) {
                return outcome::Found{{std::move(candidate), std::move(**value)}};
            }
        }
    }
    return outcome::EndOfMibView{};
}

namespace registry {

void log_read_provider_failure(std::string_view operation, const RequestContext& context,
                               const snmp::Oid& requested, const snmp::Oid* candidate,
                               const ProviderEntry& entry, const ManagedObjectError& error) {
    // Returns before formatting anything when WARN lines are off.
    if (!log::enabled(log::Level::Warn)) {
        return;
    }
    auto message =
        fmt::format("managed-object read failed: operation={} peer={} requested_oid={} provider={} "
                    "response_status={} error={}",
                    operation, context.peer, requested, entry.provider->descriptor().name,
                    error.error_status().to_string(), error.to_string());
    // Only traversals pass a candidate, so only they log it.
    if (candidate != nullptr) {
        message += fmt::format(" candidate_oid={}", *candidate);
    }
    log::warn(log::target_managed_object, "{}", message);
}

} // namespace registry
} // namespace quarvel::agent

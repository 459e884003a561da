/*
 * Answers GET and GETNEXT from one published registry state. The index names the provider serving
 * an instance, and the access check hides what the context may not read. read_instance then asks
 * the provider for the value and checks it against the instance's syntax. Failed provider reads
 * are logged at warn level with the peer, the requested OID and, during traversal, the candidate
 * tried.
 */
#include <fmt/format.h>

#include "agent/core/log.hpp"
#include "agent/framework/registry.hpp"
#include "agent/framework/registry_inner.hpp"
#include "agent/framework/syntax_validation.hpp"

namespace quarvel::agent {
namespace {

// Some registered provider claims an object whose OID is a prefix of `oid` or equal to it.
bool claimed_prefix(const RegistryState& state, const snmp::Oid& oid) {
    // Tries each prefix from length 1 up to the full OID, one owners lookup each; e.g. 1.3.6
    // checks 1, 1.3 and 1.3.6.
    for (std::size_t length = 1; length <= oid.size(); ++length) {
        if (state.owners.contains(oid.arcs().first(length))) {
            return true;
        }
    }
    return false;
}

// Asks the owner for the value and checks it against the instance's syntax; nothing when the
// instance does not exist now. Failures are logged.
ManagedResult<std::optional<snmp::Value>>
read_instance(const ProviderEntry& entry, const InstanceRef& ref, const RequestContext& context,
              const snmp::Oid& requested, const snmp::Oid* candidate) {
    // During traversal the value is read at the candidate, while the log still names the OID the
    // request asked for.
    const auto& oid = candidate != nullptr ? *candidate : requested;
    const char* operation = candidate != nullptr ? "traversal" : "get";
    auto value =
        call_provider([&] { return entry.provider->get_listed(context, oid, ref.position); });
    if (!value) {
        registry::log_read_provider_failure(operation, context, requested, candidate, entry,
                                            value.error());
        return value;
    }
    if (*value) {
        // Only a returned value is syntax-checked; an absent one passes through as nothing.
        if (auto valid = table::validate_syntax_value(*ref.syntax, **value); !valid) {
            registry::log_read_provider_failure(operation, context, requested, candidate, entry,
                                                valid.error());
            return std::unexpected(valid.error());
        }
    }
    return value;
}

} // namespace

// An OID missing from the index is NoSuchInstance under a claimed object and NoSuchObject
// otherwise; an indexed OID the context may not read is also NoSuchObject, as if unclaimed.
GetOutcome AgentIndexSnapshot::get(const RequestContext& context, const snmp::Oid& oid) const {
    const InstanceRef* ref = state_->index->find(oid);
    if (ref == nullptr) {
        if (claimed_prefix(*state_, oid)) {
            return outcome::NoSuchInstance{};
        }
        return outcome::NoSuchObject{};
    }
    if (!access_.allows(oid, AccessKind::Read)) {
        return outcome::NoSuchObject{};
    }
    const ProviderEntry* entry = state_->provider(ref->provider_id);
    if (entry == nullptr) {
        return outcome::Failed{ManagedObjectError::operation_failed()};
    }
    auto value = read_instance(*entry, *ref, context, oid, nullptr);
    if (!value) {
        return outcome::Failed{std::move(value.error())};
    }
    if (!*value) {
        // The provider lists the instance but has no value for it now.
        return outcome::NoSuchInstance{};
    }
    return outcome::Found{{oid, std::move(**value)}};
}

// Walks the index from the first OID strictly after oid. Every visited entry, readable or not,
// costs one unit of the caller's budget. E.g. with budget 2 and two unreadable entries ahead, both
// units are spent and a third entry fails with limit_exceeded.
NextOutcome AgentIndexSnapshot::get_next_with_budget(const RequestContext& context,
                                                     const snmp::Oid& oid,
                                                     std::size_t& budget) const {
    const auto& index = *state_->index;
    for (auto it = index.upper_bound(oid); it != index.end(); ++it) {
        if (budget == 0) {
            return outcome::Failed{ManagedObjectError::limit_exceeded(
                fmt::format("traversal candidate limit {} exceeded", traversal_limit_))};
        }
        --budget;
        const auto& [candidate, ref] = *it;
        if (!access_.allows(candidate, AccessKind::Read)) {
            continue;
        }
        const ProviderEntry* entry = state_->provider(ref.provider_id);
        if (entry == nullptr) {
            return outcome::Failed{ManagedObjectError::operation_failed()};
        }
        auto value = read_instance(*entry, ref, context, oid, &candidate);
        if (!value) {
            return outcome::Failed{std::move(value.error())};
        }
        // An absent value moves the walk on to the next entry.
        if (*value) {
            return outcome::Found{{candidate, std::move(**value)}};
        }
    }
    return outcome::EndOfMibView{};
}

namespace registry {

void log_read_provider_failure(std::string_view operation, const RequestContext& context,
                               const snmp::Oid& requested, const snmp::Oid* candidate,
                               const ProviderEntry& entry, const ManagedObjectError& error) {
    // Returning early skips formatting the message when warn is off.
    if (!log::enabled(log::Level::Warn)) {
        return;
    }
    auto message =
        fmt::format("managed-object read failed: operation={} peer={} requested_oid={} provider={} "
                    "response_status={} error={}",
                    operation, context.peer, requested, entry.provider->descriptor().name,
                    error.error_status().to_string(), error.to_string());
    if (candidate != nullptr) {
        message += fmt::format(" candidate_oid={}", *candidate);
    }
    log::warn(log::target_managed_object, "{}", message);
}

} // namespace registry
} // namespace quarvel::agent

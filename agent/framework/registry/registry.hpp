#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/registry/provider.hpp"
#include "agent/framework/table/instance_layout.hpp"
#include "agent/framework/table/object_claim.hpp"
#include "agent/framework/table/snapshot_table.hpp"
#include "agent/framework/table/table_schema.hpp"

namespace quarvel::agent {

struct RegistryLimits {
    std::size_t max_providers = 0;
    std::size_t max_objects_per_provider = 0;
    std::size_t max_instances_per_provider = 0;
    std::size_t max_managed_instances = 0;
    std::size_t max_traversal_candidates = 0;
};

class AgentIndexSnapshot;
class RegistrationHandle;
struct SharedRegistry;

// Which provider serves which managed object. Copies share one registry.
class ManagedObjectRegistry {
public:
    ManagedObjectRegistry(mib::MibRegistry mib, RegistryLimits limits);

    // The loaded MIBs, read-only; every provider builds its table schemas from them.
    const mib::MibRegistry& mib() const;

    // Resolves the provider's descriptor into claims against the MIBs and registers them.
    ManagedResult<RegistrationHandle>
    register_provider(std::shared_ptr<const ManagedObjectProvider> provider);
    // One "MODULE::object" scalar or column as a claim.
    ManagedResult<ObjectClaim> resolve_claim(std::string_view object) const;
    // Registers a provider whose descriptor was already resolved into claims (unique, none a
    // prefix of another): takes its published table or reads its instance list, checks them
    // and the claims against the registry, publishes. A published table over the provider's
    // instance limit, or over the room the managed instance limit leaves beside the other
    // providers, is cut to fit as publish() cuts it.
    ManagedResult<RegistrationHandle>
    register_claims(std::shared_ptr<const ManagedObjectProvider> provider,
                    std::vector<ObjectClaim> claims);

    ManagedResult<void> set_mandatory_access_policy(std::shared_ptr<const AccessPolicy> policy);
    // The current state with the access of the request `context` describes.
    ManagedResult<AgentIndexSnapshot> snapshot(const RequestContext& context) const;
    // Validates, groups per provider, prepares, commits (undoing in reverse on failure) and runs
    // the after-commit actions, all under the SET mutex. Blocks while another SET runs and while
    // a provider writes the configuration file: the request path calls `queued_set` instead.
    ManagedResult<void> execute_set(const RequestContext& context,
                                    std::span<const snmp::VarBind> bindings) const;
    // `execute_set` for a task: waits its turn in the SET queue (fair, and holding no thread
    // while it waits), then runs the SET on the runtime's blocking pool, so no I/O thread waits
    // behind a SET. OperationFailed when the SET ended without a result. The SET owns its
    // context, bindings and turn: a wait cut short (at shutdown) leaves it running to its end.
    asio::awaitable<ManagedResult<void>> queued_set(RequestContext context,
                                                    std::vector<snmp::VarBind> bindings) const;
    const RegistryLimits& limits() const;

private:
    friend class RegistrationHandle;
    std::shared_ptr<SharedRegistry> shared_;
};

// What a provider keeps after registering, to publish its instances. It refers to the registry
// weakly: the registry holds the provider, so a provider (or its store) keeping a strong
// reference would keep both alive for ever.
class RegistrationHandle {
public:
    RegistrationHandle(const ManagedObjectRegistry& registry, std::uint64_t id)
        : registry_(registry.shared_), id_(id) {}

    // Re-reads the instance list of a provider read through get(); nothing to do for one that
    // publishes tables. OperationFailed once the registry is gone.
    ManagedResult<void> refresh_instances() const;
    // Checks `next`, which must be written in a layout of the provider's claims (else a schema
    // error), and publishes it with the index in one new state: readers see the previous table or
    // this one, never a refused one. A table over the provider's instance limit, or over the room
    // the managed instance limit leaves beside the other providers' current instances, is cut to
    // fit: its largest tables keep their first rows, with a warn line when a table starts being
    // cut and an info line when it is served whole again. Refused (with a warn line) only when its
    // scalars alone do not fit. Returns the table served now.
    ManagedResult<std::shared_ptr<const SnapshotTable>> publish(SnapshotTable next) const;
    // The table served now.
    ManagedResult<std::shared_ptr<const SnapshotTable>> published() const;
    std::uint64_t provider_id() const { return id_; }

private:
    std::weak_ptr<SharedRegistry> registry_;
    std::uint64_t id_;
};

namespace registry {

// A shared copy of a node's syntax, which must have a resolved base syntax.
ManagedResult<std::shared_ptr<const mib::Syntax>> object_syntax(const mib::MibNode& node);

// The first claim `oid` is an instance of: the scalar's OID plus 0, or a column's OID plus a
// valid index suffix.
const ObjectClaim* claim_for_instance(std::span<const ObjectClaim> claims, const snmp::Oid& oid);

} // namespace registry
} // namespace quarvel::agent

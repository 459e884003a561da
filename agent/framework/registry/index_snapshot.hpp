#pragma once

// What one request reads: the registry's state as one immutable publication, and the view of it a
// request takes with its access decided. The registry and the request path use these; providers
// see only registry.hpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/registry/provider.hpp"
#include "agent/framework/table/instance_layout.hpp"
#include "agent/framework/table/snapshot_table.hpp"

namespace quarvel::agent {

struct ProviderEntry {
    std::shared_ptr<const InstanceLayout> layout; // its claims
    std::shared_ptr<const ManagedObjectProvider> provider;
    std::uint64_t id = 0;
};

// One claimed object in the registry's index: its OID and where its instances are.
struct IndexSegment {
    snmp::Oid oid;
    std::uint32_t provider = 0; // position in RegistryState::providers
    std::uint32_t claim = 0;    // position in that provider's layout
};

// The registry's state as one immutable publication: every registration, refresh and policy
// change builds a new one, so a snapshot is one pointer copy and never blocks a writer.
struct RegistryState {
    std::vector<std::shared_ptr<const ProviderEntry>> providers; // registration (= id) order
    // Per provider, the instances it publishes now, laid out against its claims.
    std::vector<std::shared_ptr<const SnapshotTable>> instances;
    // Every claimed object in OID order, none a prefix of another; changes only when a provider
    // registers, so a refresh replaces one pointer of `instances` and nothing else.
    std::shared_ptr<const std::vector<IndexSegment>> index =
        std::make_shared<const std::vector<IndexSegment>>();
    std::size_t instance_count = 0;
    std::shared_ptr<const AccessPolicy> ordinary_policy = std::make_shared<AllowAll>();
    std::shared_ptr<const AccessPolicy> mandatory_policy = std::make_shared<AllowAll>();

    const ProviderEntry* provider(std::uint64_t id) const;
    // The position of provider `id` in `providers`.
    std::optional<std::size_t> position(std::uint64_t id) const;
    // The segment whose object's OID is a prefix of `arcs` or equal to it.
    const IndexSegment* segment_over(std::span<const std::uint32_t> arcs) const;
};

// The access one request has under a state's two policies, decided once for the request.
struct RequestAccess {
    std::shared_ptr<const AccessDecision> mandatory;
    std::shared_ptr<const AccessDecision> ordinary;

    static RequestAccess decide(const RegistryState& state, const RequestContext& context);
    // Both policies allow; the ordinary one is asked only when the mandatory one allows.
    bool allows(const snmp::Oid& oid, AccessKind kind) const {
        return mandatory->allows(oid, kind) && ordinary->allows(oid, kind);
    }
};

namespace outcome {
struct Found {
    snmp::VarBind binding;
};
struct NoSuchInstance {};
struct NoSuchObject {};
struct EndOfMibView {};
struct Failed {
    ManagedObjectError error;
};
} // namespace outcome
using GetOutcome =
    std::variant<outcome::Found, outcome::NoSuchInstance, outcome::NoSuchObject, outcome::Failed>;
using NextOutcome = std::variant<outcome::Found, outcome::EndOfMibView, outcome::Failed>;

// The immutable view of index, providers, published tables and access one request works on,
// taken for the request's context: every call passes that same context. Published tables are read
// as this view holds them; the other providers' `get` is called live.
class AgentIndexSnapshot {
public:
    AgentIndexSnapshot(std::shared_ptr<const RegistryState> state, const RequestContext& context,
                       std::size_t traversal_limit)
        : access_(RequestAccess::decide(*state, context)), state_(std::move(state)),
          traversal_limit_(traversal_limit) {}

    GetOutcome get(const RequestContext& context, const snmp::Oid& oid) const;
    // The next readable, accessible instance after `oid`; every candidate examined costs one
    // unit of `budget`.
    NextOutcome get_next_with_budget(const RequestContext& context, const snmp::Oid& oid,
                                     std::size_t& budget) const;
    std::size_t traversal_candidate_limit() const { return traversal_limit_; }
    // Whether the request's access allows `kind` on `oid`, as the reads of this snapshot decide.
    bool allows(const snmp::Oid& oid, AccessKind kind) const { return access_.allows(oid, kind); }

private:
    RequestAccess access_;
    std::shared_ptr<const RegistryState> state_;
    std::size_t traversal_limit_;
};

namespace registry {

// Logs one WARN line for a failed provider read.
void log_read_provider_failure(std::string_view operation, const RequestContext& context,
                               const snmp::Oid& requested, const snmp::Oid* candidate,
                               const ProviderEntry& entry, const ManagedObjectError& error);

} // namespace registry
} // namespace quarvel::agent

#pragma once

// How one provider's claimed objects lay out its instances: the claims in OID order, each
// scalar on its own, the columns that share an entry OID grouped into one conceptual table.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/table/object_claim.hpp"
#include "mib/registry.hpp"

namespace quarvel::agent {

class InstanceLayout {
public:
    static constexpr std::size_t kScalar = static_cast<std::size_t>(-1);

    // `claims` sorted by OID, none a prefix of another.
    explicit InstanceLayout(std::vector<ObjectClaim> claims);

    std::span<const ObjectClaim> claims() const { return claims_; }
    // The conceptual table of claim `claim`, or kScalar.
    std::size_t table_of(std::size_t claim) const { return table_of_[claim]; }
    std::size_t table_count() const { return tables_.size(); }
    // The claims of one table's columns, ascending.
    std::span<const std::size_t> columns(std::size_t table) const { return tables_[table]; }
    // The entry OID of a table: its columns' OID without the last arc.
    snmp::Oid entry(std::size_t table) const;
    // The claim whose OID is a prefix of `arcs` (equal or shorter). Claims never nest.
    std::optional<std::size_t> claim_over(std::span<const std::uint32_t> arcs) const;
    // The claim of the object `object`.
    std::optional<std::size_t> find(const snmp::Oid& object) const;
    // Whether `other` claims the same objects, each as a scalar or column alike.
    bool same_claims(const InstanceLayout& other) const;

private:
    std::vector<ObjectClaim> claims_;
    std::vector<std::size_t> table_of_;
    std::vector<std::vector<std::size_t>> tables_;
};

struct ProviderDescriptor;

// The layout of the objects `descriptor` claims in `mib`, resolved as the registry resolves them:
// a provider that writes its tables in it publishes them as they are.
ManagedResult<std::shared_ptr<const InstanceLayout>>
resolve_layout(const mib::MibRegistry& mib, const ProviderDescriptor& descriptor);

} // namespace quarvel::agent

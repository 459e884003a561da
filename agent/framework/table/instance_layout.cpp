/*
 * Groups a provider's OID-sorted claims into conceptual tables. Each column joins the table whose
 * first column shares its entry OID, and each scalar stays kScalar. A single binary search over
 * the claims finds the one claim that covers an instance OID.
 */
#include "agent/framework/table/instance_layout.hpp"

#include <ranges>

namespace quarvel::agent {
namespace {

// Equal length and all arcs equal except the last, so columns ...2.2.1.2 and ...2.2.1.5 share an
// entry; an empty OID matches nothing.
bool same_entry(const snmp::Oid& a, const snmp::Oid& b) {
    return a.size() == b.size() && !a.empty() &&
           std::ranges::equal(a.arcs().first(a.size() - 1), b.arcs().first(b.size() - 1));
}

} // namespace

// table_of_ starts with every claim as kScalar; only column claims are overwritten below.
InstanceLayout::InstanceLayout(std::vector<ObjectClaim> claims)
    : claims_(std::move(claims)), table_of_(claims_.size(), kScalar) {
    for (std::size_t i = 0; i < claims_.size(); ++i) {
        if (claims_[i].scalar) {
            continue;
        }
        // Claims are in OID order: a table's columns follow one another unless another object
        // of the provider lies between them.
        const auto found = std::ranges::find_if(tables_, [&](const auto& columns) {
            return same_entry(claims_[columns.front()].oid, claims_[i].oid);
        });
        // When no table matches, `found` is end, whose index equals the count before emplace_back,
        // so the new table gets exactly that index.
        table_of_[i] = static_cast<std::size_t>(found - tables_.begin());
        if (found == tables_.end()) {
            tables_.emplace_back();
        }
        tables_[table_of_[i]].push_back(i);
    }
}

snmp::Oid InstanceLayout::entry(std::size_t table) const {
    const auto& column = claims_[tables_[table].front()].oid;
    return snmp::Oid(column.arcs().first(column.size() - 1));
}

std::optional<std::size_t> InstanceLayout::claim_over(std::span<const std::uint32_t> arcs) const {
    // Claims are prefix-free: only the last claim not after `arcs` can be a prefix of it.
    const auto it = std::ranges::upper_bound(claims_, arcs, OidLess{}, &ObjectClaim::oid);
    // No claim sorts at or before `arcs`.
    if (it == claims_.begin()) {
        return std::nullopt;
    }
    const auto claim = std::prev(it)->oid.arcs();
    // The candidate must be no longer than `arcs` and equal to its leading arcs.
    if (claim.size() > arcs.size() || !std::ranges::equal(claim, arcs.first(claim.size()))) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(std::prev(it) - claims_.begin());
}

std::optional<std::size_t> InstanceLayout::find(const snmp::Oid& object) const {
    const auto claim = claim_over(object.arcs());
    // Only an exact match counts: an instance OID with a suffix lies under a claim but is not the
    // claimed object itself.
    return claim && claims_[*claim].oid.size() == object.size() ? claim : std::nullopt;
}

bool InstanceLayout::same_claims(const InstanceLayout& other) const {
    return std::ranges::equal(claims_, other.claims_, [](const auto& a, const auto& b) {
        return a.scalar == b.scalar && a.oid == b.oid;
    });
}

} // namespace quarvel::agent

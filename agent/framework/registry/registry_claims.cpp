/*
 * Turns a provider descriptor's object names and subtrees into claims against the loaded MIBs,
 * then registers them. A name must resolve to exactly one node, which needs an OID, read access
 * and to be a scalar or a column, a node whose grandparent is a table. A column claim carries the
 * INDEX objects of its table's schema; a scalar claim carries none. A subtree expands to every
 * readable scalar and column of its root's module under the root's OID. The collected claims are
 * counted against the per-provider limit, sorted by OID and checked for duplicates before
 * register_claims or resolve_layout take them.
 */
#include <map>

#include <fmt/format.h>

#include "agent/framework/registry/registry.hpp"
#include "agent/framework/registry/shared_registry.hpp"
#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent {
namespace {

// Each parent index is bounds-checked against the tree, so a dangling link reads as not a column
// instead of reading outside the tree.
bool is_column(const mib::MibModule& module, const mib::MibNode& node) {
    const auto& tree = module.tree;
    if (!node.parent || *node.parent >= tree.size()) {
        return false;
    }
    const auto& parent = tree.node(*node.parent);
    return parent.parent && *parent.parent < tree.size() && tree.node(*parent.parent).is_table;
}

// A node without an access clause counts as readable.
bool readable(const mib::MibNode& node) {
    return !node.access || table::is_readable_access(*node.access);
}

// The only node answering `name`, or nothing.
std::optional<mib::MibNodeRef> unique_node(const mib::MibRegistry& mib, std::string_view name) {
    // Two or more matches are treated like none, which is why the errors ask for MODULE::object.
    auto found = mib.lookup_name(name);
    return found.size() == 1 ? std::optional(found.front()) : std::nullopt;
}

} // namespace

namespace registry {

// The syntax is copied into a new shared object, so the claim does not refer into the MIB
// registry's node.
ManagedResult<std::shared_ptr<const mib::Syntax>> object_syntax(const mib::MibNode& node) {
    if (!node.syntax) {
        return std::unexpected(
            ManagedObjectError::schema(fmt::format("object {} has no syntax", node.name)));
    }
    if (!node.syntax->base) {
        return std::unexpected(
            ManagedObjectError::schema(fmt::format("object {} has unresolved syntax", node.name)));
    }
    return std::make_shared<const mib::Syntax>(*node.syntax);
}

} // namespace registry

namespace {

// The INDEX objects of the table containing a column node.
ManagedResult<std::vector<table::TableIndex>> column_indexes(const mib::MibRegistry& mib,
                                                             const mib::MibModule& module,
                                                             const mib::MibNode& node) {
    // The grandparent names the table; the schema lookup is qualified with the node's own module
    // name.
    if (is_column(module, node)) {
        const auto& table = module.tree.node(*module.tree.node(*node.parent).parent);
        QUARVEL_TRY_ASSIGN(auto schema,
                           table::TableSchema::from_mib(mib, module.name + "::" + table.name));
        return std::move(schema.indexes);
    }
    return std::unexpected(ManagedObjectError::schema(
        fmt::format("table column {} has no containing table", node.name)));
}

// A claim for a scalar or column node that has an OID.
ManagedResult<ObjectClaim> claim_from_node(const mib::MibRegistry& mib, const mib::MibNodeRef& ref,
                                           bool scalar) {
    const auto& node = ref.node();
    QUARVEL_TRY_ASSIGN(auto syntax, registry::object_syntax(node));
    std::shared_ptr<const std::vector<table::TableIndex>> indexes;
    if (!scalar) {
        // Any failure building the table schema fails the whole claim.
        QUARVEL_TRY_ASSIGN(auto found, column_indexes(mib, *ref.module, node));
        indexes = std::make_shared<const std::vector<table::TableIndex>>(std::move(found));
    }
    // Writable needs an access clause that allows writing: a node without one is readable but
    // never writable.
    return ObjectClaim{*node.oid, std::move(syntax), std::move(indexes), scalar,
                       node.access && table::is_writable_access(*node.access)};
}

// Every readable scalar and column of the subtree's module at or under the subtree's OID.
ManagedResult<std::vector<ObjectClaim>> expand_subtree(const mib::MibRegistry& mib,
                                                       const std::string& subtree) {
    // The root must be unique across all MIBs, but the scan below walks only the root's own
    // module, so nodes of other modules under the same prefix are not claimed.
    const auto root = unique_node(mib, subtree);
    if (!root) {
        return std::unexpected(ManagedObjectError::schema(fmt::format(
            "managed subtree {} is missing or ambiguous; use MODULE::object", subtree)));
    }
    const auto& prefix = root->node().oid;
    if (!prefix) {
        return std::unexpected(
            ManagedObjectError::schema(fmt::format("managed subtree {} has no OID", subtree)));
    }
    const auto& module = *root->module;
    std::vector<ObjectClaim> claims;
    for (mib::NodeIndex index = 0; index < module.tree.size(); ++index) {
        const auto& node = module.tree.node(index);
        if (!node.oid || !node.oid->starts_with(*prefix) || !readable(node)) {
            continue;
        }
        const bool scalar = module.tree.is_scalar(index);
        // Nodes under the prefix that are neither scalars nor columns are skipped silently,
        // whereas resolve_claim rejects such a node.
        if (!scalar && !is_column(module, node)) {
            continue;
        }
        QUARVEL_TRY_ASSIGN(auto claim,
                           claim_from_node(mib, {root->module_id, &module, index}, scalar));
        claims.push_back(std::move(claim));
    }
    // A subtree that yields nothing is an error, not an empty contribution.
    if (claims.empty()) {
        return std::unexpected(ManagedObjectError::schema(
            fmt::format("managed subtree {} contains no accessible scalars or columns", subtree)));
    }
    return claims;
}

// Applies the checks of expand_subtree's filter one at a time, each with its own error, in this
// order: uniqueness, OID, kind, access.
ManagedResult<ObjectClaim> resolve_claim(const mib::MibRegistry& mib, std::string_view object) {
    const auto ref = unique_node(mib, object);
    if (!ref) {
        return std::unexpected(ManagedObjectError::schema(
            fmt::format("managed object {} is missing or ambiguous; use MODULE::object", object)));
    }
    const auto& node = ref->node();
    if (!node.oid) {
        return std::unexpected(
            ManagedObjectError::schema(fmt::format("managed object {} has no OID", object)));
    }
    const bool scalar = ref->module->tree.is_scalar(ref->index);
    if (!scalar && !is_column(*ref->module, node)) {
        return std::unexpected(ManagedObjectError::schema(
            fmt::format("managed object {} is neither a scalar nor a table column", object)));
    }
    if (!readable(node)) {
        return std::unexpected(
            ManagedObjectError::schema(fmt::format("managed object {} is not accessible", object)));
    }
    return claim_from_node(mib, *ref, scalar);
}

// The claims of `descriptor`, sorted by OID: its objects and the expansions of its subtrees,
// at most `max` of them, each once.
ManagedResult<std::vector<ObjectClaim>>
claims_of(const mib::MibRegistry& mib, const ProviderDescriptor& descriptor, std::size_t max) {
    const auto& name = descriptor.name;
    std::vector<ObjectClaim> claims;
    for (const auto& object : descriptor.objects) {
        QUARVEL_TRY_ASSIGN(auto claim, resolve_claim(mib, object));
        claims.push_back(std::move(claim));
    }
    for (const auto& subtree : descriptor.subtrees) {
        QUARVEL_TRY_ASSIGN(auto expanded, expand_subtree(mib, subtree));
        std::ranges::move(expanded, std::back_inserter(claims));
    }
    // Counted after expansion: with a limit of 10, three objects and one subtree pass
    // register_provider's count of 4, but if the subtree expands to 8 claims the total of 11 is
    // refused here.
    if (claims.size() > max) {
        return std::unexpected(ManagedObjectError::limit_exceeded(
            fmt::format("provider {} expands beyond the object limit {}", name, max)));
    }
    // Sorting puts equal OIDs side by side, so adjacent_find catches any duplicate, including an
    // object listed by name and also reached through a subtree.
    std::ranges::sort(claims, OidLess{}, &ObjectClaim::oid);
    if (std::ranges::adjacent_find(claims, {}, &ObjectClaim::oid) != claims.end()) {
        return std::unexpected(ManagedObjectError::registration_conflict(
            fmt::format("provider {} declares the same object more than once", name)));
    }
    return claims;
}

} // namespace

ManagedResult<ObjectClaim> ManagedObjectRegistry::resolve_claim(std::string_view object) const {
    return agent::resolve_claim(mib(), object);
}

ManagedResult<std::shared_ptr<const InstanceLayout>>
resolve_layout(const mib::MibRegistry& mib, const ProviderDescriptor& descriptor) {
    // SIZE_MAX lifts the object limit, since no registry's limits apply when only a layout is
    // resolved.
    QUARVEL_TRY_ASSIGN(auto claims, claims_of(mib, descriptor, SIZE_MAX));
    QUARVEL_TRY(registry::check_nesting(claims, descriptor.name));
    return std::make_shared<const InstanceLayout>(std::move(claims));
}

ManagedResult<RegistrationHandle>
ManagedObjectRegistry::register_provider(std::shared_ptr<const ManagedObjectProvider> provider) {
    const auto& descriptor = provider->descriptor();
    const auto& name = descriptor.name;
    // A name of only ASCII whitespace counts as empty.
    if (snmp::trim_ascii(name).empty()) {
        return std::unexpected(ManagedObjectError::schema("provider name cannot be empty"));
    }
    if (descriptor.objects.empty() && descriptor.subtrees.empty()) {
        return std::unexpected(ManagedObjectError::schema(
            fmt::format("provider {} declares no objects or subtrees", name)));
    }
    const auto max = limits().max_objects_per_provider;
    // A check on the declared entries before any MIB lookup: a subtree counts as one here, and its
    // full expansion is checked against the same limit in claims_of.
    if (descriptor.objects.size() + descriptor.subtrees.size() > max) {
        return std::unexpected(ManagedObjectError::limit_exceeded(
            fmt::format("provider {} exceeds the object limit {}", name, max)));
    }
    QUARVEL_TRY_ASSIGN(auto claims, claims_of(mib(), descriptor, max));
    return register_claims(std::move(provider), std::move(claims));
}

} // namespace quarvel::agent

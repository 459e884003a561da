/*
 * Builds and queries one module's node tree. Nodes live in a vector whose positions are their ids,
 * with two side indexes: one maps case-folded names to every node of that name in insertion order,
 * the other maps each OID to the single node holding it. The tree starts with a root at index 0
 * that neither index contains, and with_known_nodes seeds the registration arcs. upsert_node is
 * the one place nodes are added; it keeps both indexes in step and lets a later definition at the
 * same OID take over a well-known node or a placeholder.
 */
#include "mib/model.hpp"

#include <algorithm>
#include <array>

#include "snmp/text.hpp"

namespace quarvel::mib {

std::string_view to_string(BaseSyntax base) {
    // The order must match BaseSyntax's enumerators, because the enum value is used directly as
    // the array position.
    static constexpr std::array<std::string_view, 11> names{
        "ObjectIdentifier", "OctetString", "Integer",   "Unsigned32", "Gauge32", "Counter32",
        "Counter64",        "TimeTicks",   "IpAddress", "Bits",       "Opaque"};
    return names[static_cast<std::size_t>(base)];
}

Diagnostic make_diagnostic(std::string message, std::string source,
                           std::optional<std::string> module, std::uint64_t line,
                           std::uint64_t column, Severity severity, DiagnosticKind kind) {
    Diagnostic d;
    d.message = std::move(message);
    d.source = std::move(source);
    d.module = std::move(module);
    d.line = line;
    d.column = column;
    d.severity = severity;
    d.kind = kind;
    return d;
}

// The root is entered into neither names_ nor by_oid_ and has no OID; its kind and id keep their
// defaults, Root and 0.
MibTree::MibTree(std::string_view module_name) {
    MibNode root_node;
    root_node.name = module_name;
    root_node.path = module_name;
    root_node.module = module_name;
    nodes_.push_back(std::move(root_node));
}

MibTree MibTree::with_known_nodes(std::string_view module_name) {
    struct Known {
        std::string_view name;
        std::string_view parent; // empty: the root
        Oid::Arc arc;
    };
    static constexpr std::array<Known, 25> known{{
        {"ccitt", "", 0},
        {"iso", "", 1},
        {"org", "iso", 3},
        {"dod", "org", 6},
        {"internet", "dod", 1},
        {"directory", "internet", 1},
        {"mgmt", "internet", 2},
        {"experimental", "internet", 3},
        {"private", "internet", 4},
        {"snmpV2", "internet", 6},
        {"enterprises", "private", 1},
        {"mib-2", "mgmt", 1},
        {"snmpDomains", "snmpV2", 1},
        {"snmpProxys", "snmpV2", 2},
        {"snmpModules", "snmpV2", 3},
        {"system", "mib-2", 1},
        {"interfaces", "mib-2", 2},
        {"at", "mib-2", 3},
        {"ip", "mib-2", 4},
        {"icmp", "mib-2", 5},
        {"tcp", "mib-2", 6},
        {"udp", "mib-2", 7},
        {"egp", "mib-2", 8},
        {"transmission", "mib-2", 10},
        {"snmp", "mib-2", 11},
    }};
    MibTree tree(module_name);
    for (const auto& row : known) {
        // Each parent precedes its children in the table, so it is already in the tree.
        const auto parent_row = std::ranges::find(known, row.parent, &Known::name);
        // Row k becomes node k+1, because the root holds position 0 and each row adds exactly one
        // node to the fresh tree. An empty parent matches no row and yields the root. For example,
        // "dod" finds "org" at row 2, which is node 3.
        const NodeIndex parent = parent_row == known.end()
                                     ? root
                                     : static_cast<NodeIndex>(parent_row - known.begin()) + 1;
        const auto& parent_oid = tree.nodes_[parent].oid;
        // Children of the root have no parent OID, so they start a new OID from their own arc:
        // "iso" gets 1, "org" gets 1.3 and "dod" gets 1.3.6.
        Oid oid = parent_oid ? parent_oid->appended(row.arc) : Oid{row.arc};
        tree.upsert_node(row.name, std::move(oid), parent, NodeKind::ObjectIdentifier,
                         "SNMPv2-SMI");
    }
    return tree;
}

std::optional<NodeIndex> MibTree::find_name(std::string_view name) const {
    auto found = names_.find(snmp::lower_ascii(name));
    // A name's list can be empty after upsert_node has moved its only node to another name.
    if (found == names_.end() || found->second.empty()) {
        return std::nullopt;
    }
    return found->second.front();
}

std::vector<NodeIndex> MibTree::find_all_names(std::string_view name) const {
    auto found = names_.find(snmp::lower_ascii(name));
    return found == names_.end() ? std::vector<NodeIndex>{} : found->second;
}

std::optional<NodeIndex> MibTree::find_oid(const Oid& oid) const {
    auto found = by_oid_.find(oid);
    return found == by_oid_.end() ? std::nullopt : std::optional(found->second);
}

bool MibTree::is_scalar(NodeIndex index) const {
    if (index >= nodes_.size()) {
        return false;
    }
    const auto& node = nodes_[index];
    if (!node.children.empty() || node.kind != NodeKind::ObjectType || node.is_table) {
        return false;
    }
    if (!node.parent) {
        return true;
    }
    const auto& parent = nodes_[*node.parent];
    // A node two levels under a table (table, then entry, then column) is a column and is not a
    // scalar. A node with no grandparent, or whose grandparent is not a table, counts as a scalar.
    return !parent.parent || !nodes_[*parent.parent].is_table;
}

NodeIndex MibTree::upsert_node(std::string_view name, std::optional<Oid> oid, NodeIndex parent,
                               NodeKind kind, std::string_view module) {
    if (oid) {
        if (auto existing = find_oid(*oid)) {
            auto& node = nodes_[*existing];
            // Only well-known nodes and placeholders are renamed. Any other holder is returned as
            // it is, and the given name, kind and module are ignored. In both cases the parent and
            // path stay unchanged.
            if (node.module == "SNMPv2-SMI" || node.kind == NodeKind::Placeholder) {
                std::erase(names_[snmp::lower_ascii(node.name)], *existing);
                node.name = name;
                node.kind = kind;
                node.module = module;
                names_[snmp::lower_ascii(name)].push_back(*existing);
            }
            return *existing;
        }
    }
    NodeIndex index = nodes_.size();
    MibNode node;
    node.parent = parent;
    node.name = name;
    // Children of the root get "." plus their name rather than the root's module name, for example
    // ".iso" and then ".iso.org".
    node.path =
        parent == root ? "." + std::string(name) : nodes_[parent].path + "." + std::string(name);
    node.module = module;
    node.oid = oid;
    node.id = index;
    node.kind = kind;
    nodes_.push_back(std::move(node));
    // Nodes without an OID are absent from by_oid_, so each call without an OID adds a new node,
    // even for a name already present.
    nodes_[parent].children.push_back(index);
    names_[snmp::lower_ascii(name)].push_back(index);
    if (oid) {
        by_oid_.emplace(std::move(*oid), index);
    }
    return index;
}

} // namespace quarvel::mib

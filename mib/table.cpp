/*
 * Builds a MibTable view of a conceptual table from the registry. find_table keeps the table nodes
 * of that name whose own module defines them, requires exactly one, and takes its first child as
 * the entry. It then collects the entry's OBJECT-TYPE children that have OIDs as columns, sorted
 * by OID. An entry with AUGMENTS borrows its INDEX through augmented_index, which searches the
 * table's own module before the whole registry.
 */
#include "mib/table.hpp"

#include <algorithm>

namespace quarvel::mib {
namespace {

// The INDEX of the entry named `name`: first in the table's own module, then in any module.
std::vector<Index> augmented_index(const MibRegistry& registry, const MibModule& own,
                                   std::string_view name) {
    // The first node of that name with a non-empty INDEX wins; nodes without one are skipped. If
    // none has one, the result is an empty index.
    for (auto index : own.tree.find_all_names(name)) {
        if (!own.tree.node(index).index.empty()) {
            return own.tree.node(index).index;
        }
    }
    for (const auto& ref : registry.lookup_name(name)) {
        if (!ref.node().index.empty()) {
            return ref.node().index;
        }
    }
    return {};
}

} // namespace

MibResult<MibTable> find_table(const MibRegistry& registry, std::string_view name) {
    std::vector<MibNodeRef> tables;
    for (const auto& ref : registry.lookup_name(name)) {
        // Keeps only nodes whose defining module is the module holding them, so a copy of the
        // table held under another module's tree is not counted again.
        if (ref.node().is_table && ref.node().module == ref.module->name) {
            tables.push_back(ref);
        }
    }
    if (tables.size() > 1) {
        return std::unexpected(MibError::ambiguous_symbol(std::string(name)));
    }
    // A table node without children has no entry, so it is reported as not found.
    if (tables.empty() || tables.front().node().children.empty()) {
        return std::unexpected(MibError::symbol_not_found(std::string(name)));
    }
    const auto& table = tables.front();
    const auto& tree = table.module->tree;
    MibTable result{.table = table,
                    .entry = {table.module_id, table.module, table.node().children.front()},
                    .index = {},
                    .augments = {},
                    .columns = {}};
    const auto& entry = result.entry.node();
    result.augments = entry.augments;
    result.index =
        entry.augments ? augmented_index(registry, *table.module, *entry.augments) : entry.index;
    for (auto child : entry.children) {
        if (tree.node(child).kind == NodeKind::ObjectType && tree.node(child).oid) {
            result.columns.push_back(MibNodeRef{table.module_id, table.module, child});
        }
    }
    // Dereferencing oid here relies on the loop above pushing only children that have an OID.
    std::ranges::sort(result.columns, {}, [](const MibNodeRef& c) { return *c.node().oid; });
    return result;
}

} // namespace quarvel::mib

/*
 * Builds a TableSchema for a conceptual table from a loaded MibRegistry. from_mib() finds the
 * single matching table node and takes its first resolvable child as the entry. It turns the
 * entry's children into columns sorted by OID. It takes indexes from the table's own INDEX list,
 * or else from the table its entry AUGMENTS, by calling from_mib() again with a shared set of
 * lower-cased names, so AUGMENTS cycles end in an error. resolve_referenced_node() picks the node
 * an INDEX or AUGMENTS name means, and table_column() checks and converts one column node.
 */
#include "agent/framework/table/table_schema.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::table {
namespace {

// A missing index, or one past the tree's end, yields nullptr instead of a node, so callers test
// for null rather than checking bounds.
const mib::MibNode* node_at(const mib::MibModule& module, std::optional<mib::NodeIndex> index) {
    return index && *index < module.tree.size() ? &module.tree.node(*index) : nullptr;
}

// The table named exactly (module qualifier and object name) as `name` says.
ManagedResult<mib::MibNodeRef> find_table_node(const mib::MibRegistry& registry,
                                               std::string_view name) {
    // Splits at the first "::": "IF-MIB::ifTable" gives qualifier "IF-MIB" and object "ifTable"; a
    // bare "ifTable" has no qualifier and may match in any module.
    const auto separator = name.find("::");
    const auto qualifier = separator == std::string_view::npos
                               ? std::optional<std::string_view>()
                               : std::optional(name.substr(0, separator));
    const auto object = separator == std::string_view::npos ? name : name.substr(separator + 2);
    std::optional<mib::MibNodeRef> found;
    std::size_t count = 0;
    for (const auto& ref : registry.lookup_name(name)) {
        const auto& node = ref.node();
        // Module and object names compare ignoring ASCII case, and only nodes marked as tables
        // count.
        if ((!qualifier || snmp::equals_ignoring_ascii_case(ref.module->name, *qualifier)) &&
            snmp::equals_ignoring_ascii_case(node.name, object) && node.is_table) {
            found = ref;
            ++count;
        }
    }
    // Zero matches and several matches both fail, with the same message.
    if (count != 1) {
        return std::unexpected(
            ManagedObjectError::schema(fmt::format("table {} is missing or ambiguous", name)));
    }
    return *found;
}

// The indexes of the table an entry augments.
ManagedResult<std::vector<TableIndex>> augmented_indexes(const mib::MibRegistry& registry,
                                                         const mib::MibModule& module,
                                                         const std::string& target,
                                                         std::set<std::string>& guard) {
    QUARVEL_TRY_ASSIGN(const auto resolved, resolve_referenced_node(registry, module, target));
    const auto& found = resolved.node();
    const mib::MibNode* table = nullptr;
    // The target may name the table itself or its entry; for an entry, the entry's parent must be
    // the table.
    if (found.is_table) {
        table = &found;
    } else if (const auto* parent = node_at(*resolved.module, found.parent);
               parent != nullptr && parent->is_table) {
        table = parent;
    } else if (found.parent && parent == nullptr) {
        return std::unexpected(
            ManagedObjectError::schema(fmt::format("augmented entry {} has no table", target)));
    } else {
        return std::unexpected(ManagedObjectError::schema(
            fmt::format("AUGMENTS target {} is not a table entry", target)));
    }
    // The augmented table is built in full with the same guard, so its own INDEX or AUGMENTS and
    // its IMPLIED check apply; only its indexes are kept.
    QUARVEL_TRY_ASSIGN(
        auto augmented,
        TableSchema::from_mib(registry, resolved.module->name + "::" + table->name, guard));
    return std::move(augmented.indexes);
}

ManagedResult<std::vector<TableIndex>> own_indexes(const mib::MibRegistry& registry,
                                                   const mib::MibModule& module,
                                                   const mib::MibNode& table) {
    std::vector<TableIndex> indexes;
    // Indexes keep the INDEX clause's order and are named as that clause writes them, not by the
    // resolved node's name.
    for (const auto& entry : table.effective_index) {
        QUARVEL_TRY_ASSIGN(const auto resolved,
                           resolve_referenced_node(registry, module, entry.name));
        const auto& node = resolved.node();
        // Both the syntax and its resolved base are required, because TableIndex stores the base
        // separately.
        if (!node.syntax || !node.syntax->base) {
            return std::unexpected(ManagedObjectError::schema(
                fmt::format("object {} has unresolved syntax", node.name)));
        }
        indexes.push_back({entry.name, *node.syntax, entry.implied, *node.syntax->base});
    }
    return indexes;
}

ManagedObjectError implied_not_last() {
    return ManagedObjectError::schema("IMPLIED is only valid on the final table index");
}

} // namespace

ManagedResult<TableSchema> TableSchema::from_mib(const mib::MibRegistry& registry,
                                                 std::string_view name) {
    std::set<std::string> guard;
    return from_mib(registry, name, guard);
}

ManagedResult<TableSchema> TableSchema::from_mib(const mib::MibRegistry& registry,
                                                 std::string_view name,
                                                 std::set<std::string>& guard) {
    // Names are lower-cased before entering guard, so case variants count as one table. A
    // qualified and a bare spelling are different keys, though: a cycle entered as "cycATable" is
    // caught one step later, when "TEST-MIB::cycBTable" comes round a second time.
    const auto lowered = snmp::lower_ascii(name);
    if (!guard.insert(lowered).second) {
        return std::unexpected(
            ManagedObjectError::schema(fmt::format("AUGMENTS cycle detected at table {}", name)));
    }
    QUARVEL_TRY_ASSIGN(const auto table_ref, find_table_node(registry, name));
    const auto& module = *table_ref.module;
    const auto& table = table_ref.node();

    const mib::MibNode* entry = nullptr;
    // The first child that resolves is taken as the entry; any further children are ignored.
    for (const auto child : table.children) {
        if ((entry = node_at(module, child)) != nullptr) {
            break;
        }
    }
    // The entry must lead back to a table-marked parent, which rejects a child whose parent link
    // does not resolve.
    const auto* entry_parent = entry != nullptr ? node_at(module, entry->parent) : nullptr;
    if (entry_parent == nullptr || !entry_parent->is_table) {
        return std::unexpected(
            ManagedObjectError::schema(fmt::format("table {} has no entry node", name)));
    }

    TableSchema schema{module.name, table.name, {}, {}};
    // Children that do not resolve are skipped, but a resolvable child that is not a valid column
    // fails the whole schema.
    for (const auto child : entry->children) {
        const auto* node = node_at(module, child);
        if (node == nullptr) {
            continue;
        }
        QUARVEL_TRY_ASSIGN(auto column, table_column(module.name, *node));
        schema.columns.push_back(std::move(column));
    }
    // A stable sort by OID makes the columns ascending whatever order the entry lists them in;
    // TEST-MIB declares goodNote (…4) before goodValue (…3), and the sort places it after.
    std::ranges::stable_sort(schema.columns, {}, &TableColumn::oid);

    // An own INDEX wins over AUGMENTS. With neither, the value-initialised result holds an empty
    // index list, which is not an error.
    QUARVEL_TRY_ASSIGN(schema.indexes,
                       !table.effective_index.empty() ? own_indexes(registry, module, table)
                       : table.entry_augments
                           ? augmented_indexes(registry, module, *table.entry_augments, guard)
                           : ManagedResult<std::vector<TableIndex>>{});
    // Every index except the last must be non-IMPLIED. TEST-MIB's badTable, INDEX { IMPLIED badA,
    // badB }, fails at i = 0; goodTable's { goodA, IMPLIED goodB } checks only goodA and passes.
    for (std::size_t i = 0; i + 1 < schema.indexes.size(); ++i) {
        if (schema.indexes[i].implied) {
            return std::unexpected(implied_not_last());
        }
    }
    // Removing the name on success lets the same table be built again in the same walk without
    // being mistaken for a cycle.
    guard.erase(lowered);
    return schema;
}

ManagedResult<mib::MibNodeRef> resolve_referenced_node(const mib::MibRegistry& registry,
                                                       const mib::MibModule& module,
                                                       std::string_view name) {
    const auto matches = registry.lookup_name(name);
    // First choice: a node of that name defined in the referring module itself.
    for (const auto& match : matches) {
        if (snmp::equals_ignoring_ascii_case(match.module->name, module.name)) {
            return match;
        }
    }
    const auto imported_from = [&](const mib::MibModule& candidate) {
        return std::ranges::any_of(module.imports, [&](const mib::Import& import) {
            return snmp::equals_ignoring_ascii_case(import.module, candidate.name) &&
                   std::ranges::any_of(import.symbols, [&](const std::string& symbol) {
                       return snmp::equals_ignoring_ascii_case(symbol, name);
                   });
        });
    };
    // Second choice: the matches whose module the referring module imports this name from, and
    // exactly one must remain. For example, TEST-MIB imports ifIndex FROM IF-MIB, so IF-MIB's
    // ifIndex wins even if another loaded module also defines ifIndex.
    std::vector<mib::MibNodeRef> imported;
    std::ranges::copy_if(matches, std::back_inserter(imported), [&](const mib::MibNodeRef& match) {
        return imported_from(*match.module);
    });
    if (imported.size() == 1) {
        return imported.front();
    }
    // Last choice: the name is loaded exactly once anywhere.
    if (matches.size() == 1) {
        return matches.front();
    }
    return std::unexpected(ManagedObjectError::schema(
        fmt::format("referenced object {} is missing or ambiguous", name)));
}

ManagedResult<TableColumn> table_column(std::string_view module_name, const mib::MibNode& node) {
    if (!node.syntax) {
        return std::unexpected(
            ManagedObjectError::schema(fmt::format("object {} has no syntax", node.name)));
    }
    if (!node.syntax->base) {
        return std::unexpected(
            ManagedObjectError::schema(fmt::format("object {} has unresolved syntax", node.name)));
    }
    if (!node.oid) {
        return std::unexpected(
            ManagedObjectError::schema(fmt::format("table column {} has no OID", node.name)));
    }
    // A column with no access clause counts as readable.
    return TableColumn{
        node.name,    fmt::format("{}::{}", module_name, node.name),    *node.oid,
        *node.syntax, !node.access || is_readable_access(*node.access), *node.syntax->base};
}

} // namespace quarvel::agent::table

// Turns OID values into Oids and nodes: symbol look-up, anchors, placeholders, duplicates.
#include <fmt/format.h>

#include "mib/parser_state.hpp"
#include "mib/text.hpp"
#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::mib {
namespace {

// The part of a symbol after its last ".".
std::string_view symbol_key(std::string_view symbol) {
    // "X.y" yields "y"; a symbol with no dot is returned whole.
    auto dot = symbol.rfind('.');
    return dot == std::string_view::npos ? symbol : symbol.substr(dot + 1);
}

} // namespace

std::optional<Oid> ParserState::resolve_symbol(std::string_view symbol) const {
    auto key = symbol_key(symbol);
    // The module's own tree is consulted before the context, and only for the first node of that
    // name. A tree node without an OID falls through to the context's symbols, which are keyed by
    // folded name.
    if (auto index = module_.tree.find_name(key)) {
        if (const auto& oid = module_.tree.node(*index).oid) {
            return oid;
        }
    }
    if (auto found = context_.symbols.find(snmp::lower_ascii(key));
        found != context_.symbols.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::optional<Oid> ParserState::resolve_object_oid(std::string_view symbol) const {
    auto key = symbol_key(symbol);
    if (auto index = module_.tree.find_name(key)) {
        const auto& oid = module_.tree.node(*index).oid;
        if (!oid) {
            return std::nullopt;
        }
        // Scalars resolve to their instance, so a scalar at 1.3.6.1.4.1.42.1 gives
        // 1.3.6.1.4.1.42.1.0, while other nodes keep their OID. Unlike resolve_symbol, a tree node
        // without an OID ends the search here.
        return module_.tree.is_scalar(*index) ? oid->appended(0) : *oid;
    }
    auto folded = snmp::lower_ascii(key);
    if (auto found = context_.scalars.find(folded); found != context_.scalars.end()) {
        return found->second.appended(0);
    }
    if (auto found = context_.symbols.find(folded); found != context_.symbols.end()) {
        return found->second;
    }
    return std::nullopt;
}

void ParserState::ensure_anchor(std::string_view symbol, const Oid& oid) {
    auto& tree = module_.tree;
    if (tree.find_oid(oid)) {
        return;
    }
    NodeIndex parent = MibTree::root;
    if (auto parent_oid = oid.parent()) {
        // The parent is the node at the OID minus its last arc, or the root when no node holds
        // that OID.
        parent = tree.find_oid(*parent_oid).value_or(MibTree::root);
    }
    tree.upsert_node(symbol, oid, parent, NodeKind::ObjectIdentifier, "imported");
}

MibResult<std::optional<Oid>> ParserState::resolve_oid(std::string_view name,
                                                       std::span<const Token> value,
                                                       std::uint64_t line, std::uint64_t column) {
    std::vector<Oid::Arc> arcs;
    std::size_t i = 0;
    while (i < value.size()) {
        const auto& text = value[i].text;
        if (text == ",") {
            ++i;
            continue;
        }
        if (auto number = parse_u32(text)) {
            arcs.push_back(*number);
            ++i;
            continue;
        }
        std::optional<Oid::Arc> named_number;
        if (i + 3 < value.size() && value[i + 1].text == "(" && value[i + 3].text == ")") {
            named_number = parse_u32(value[i + 2].text);
        }
        if (named_number) {
            i += 4;
            auto symbol = resolve_symbol(text);
            // The written number gives way to the symbol's full OID when the arcs gathered so far
            // are a prefix of it. So "{ iso(1) org(3) dod(6) 1 }" builds 1, then 1.3, then 1.3.6
            // from the known nodes, and finally appends 1. An empty prefix always matches.
            bool prefix = symbol && arcs.size() <= symbol->size() &&
                          std::ranges::equal(arcs, symbol->arcs().first(arcs.size()));
            if (prefix) {
                arcs.assign(symbol->begin(), symbol->end());
                continue;
            }
            arcs.push_back(*named_number);
            // An unknown name gets an anchor node at the arcs built so far when they pass
            // validation. A known name whose OID does not extend the arcs contributes only its
            // number.
            if (!symbol && !Oid::validate_ber_root(arcs)) {
                ensure_anchor(text, Oid(std::span(arcs)));
            }
            continue;
        }
        // A bare name restarts the OID at that symbol's OID, so "{ enterprises 42 }" gives
        // 1.3.6.1.4.1.42. The name is anchored when the tree lacks that OID.
        if (auto symbol = resolve_symbol(text)) {
            arcs.assign(symbol->begin(), symbol->end());
            ensure_anchor(text, *symbol);
            ++i;
            continue;
        }
        auto message = "unresolved OID parent or component: " + text;
        auto d = make_diagnostic(std::move(message), source_, module_.name, line, column,
                                 options_.strict ? Severity::Error : Severity::Warning,
                                 DiagnosticKind::UnresolvedOid);
        // In strict mode an unresolved component fails the whole compile. Otherwise it becomes a
        // warning, and the definition's name is recorded under the root as a placeholder with no
        // OID.
        if (options_.strict) {
            return std::unexpected(MibError::parse(std::move(d)));
        }
        module_.diagnostics.push_back(std::move(d));
        module_.tree.upsert_node(name, std::nullopt, MibTree::root, NodeKind::Placeholder,
                                 module_.name);
        return std::nullopt;
    }
    // An empty brace list, or one holding only commas, yields no OID rather than an error.
    if (arcs.empty()) {
        return std::nullopt;
    }
    // validate_ber_root returns a message only when the leading arcs are invalid, and that message
    // becomes a syntax error at the definition.
    if (auto invalid = Oid::validate_ber_root(arcs)) {
        return std::unexpected(syntax_error(line, column, std::string(*invalid)));
    }
    return Oid(std::move(arcs));
}

MibResult<NodeIndex> ParserState::add_node(std::string_view name, std::optional<Oid> oid,
                                           NodeKind kind, std::uint64_t line,
                                           std::uint64_t column) {
    auto& tree = module_.tree;
    // A repeated name is checked only against this module's own first node of that name; nodes of
    // other modules fall through to upsert_node, which may take them over. It is a duplicate when
    // exactly one side has an OID or the two OIDs differ. If duplicate_definition yields no error,
    // the existing node is returned unchanged.
    if (auto first = tree.find_name(name); first && tree.node(*first).module == module_.name) {
        const auto& existing = tree.node(*first).oid;
        if ((existing && (!oid || *oid != *existing)) || (!existing && oid)) {
            QUARVEL_TRY(
                duplicate_definition(line, column, DiagnosticKind::DuplicateSymbol,
                                     fmt::format("symbol {} is defined more than once", name)));
        }
        return *first;
    }
    NodeIndex parent = MibTree::root;
    if (oid) {
        if (auto held = tree.find_oid(*oid)) {
            const auto& node = tree.node(*held);
            // A different name at an OID this module already assigned is reported, but names that
            // are equal ignoring ASCII case are not.
            if (node.module == module_.name && !snmp::equals_ignoring_ascii_case(node.name, name)) {
                QUARVEL_TRY(duplicate_definition(line, column, DiagnosticKind::DuplicateOid,
                                                 fmt::format("OID {} is assigned to both {} and {}",
                                                             oid->to_string(), node.name, name)));
                return *held;
            }
        }
        if (auto parent_oid = oid->parent()) {
            // Without an OID, or when no node holds the parent OID, the node hangs under the root.
            parent = tree.find_oid(*parent_oid).value_or(MibTree::root);
        }
    }
    return tree.upsert_node(name, std::move(oid), parent, kind, module_.name);
}

} // namespace quarvel::mib

/*
 * Keeps every compiled module in id-indexed slots, with indexes by folded name and by path. A
 * module is compiled twice: a non-strict first pass against all loaded modules yields its name and
 * imports, and the module is then registered. Its imports are loaded recursively from the search
 * directories, and a second pass with the real options replaces the slot's contents. loading_
 * lists the paths mid-compile and, with by_path_, exposes import cycles; a failed load empties the
 * slot and drops its name and path entries. Queries resolve plain, qualified and dotted symbolic
 * names across modules, trying a preferred module's own and imported definitions first.
 */
#include "mib/registry.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "mib/builtin_texts.hpp"
#include "mib/parser.hpp"
#include "mib/registry_io.hpp"
#include "mib/text.hpp"
#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::mib {
namespace {

// The first pass is never strict, so references into imports that are not loaded yet cannot fail
// it.
ParseOptions first_pass(ParseOptions options) {
    options.strict = 0;
    return options;
}

// Splits at the first "::". "RFC1213-MIB::ifDescr.7" gives "RFC1213-MIB" and "ifDescr.7"; text
// without "::" has no qualifier.
std::pair<std::optional<std::string_view>, std::string_view>
split_qualifier(std::string_view text) {
    auto colons = text.find("::");
    if (colons == std::string_view::npos) {
        return {std::nullopt, text};
    }
    return {text.substr(0, colons), text.substr(colons + 2)};
}

// There is always at least one piece, and empty pieces are kept: "a..b" gives "a", "" and "b".
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        auto dot = text.find('.');
        pieces.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(dot + 1);
    }
}

} // namespace

namespace registry {

void add_module_to_context(const MibModule& module, const std::vector<std::string>* filter,
                           ParseContext& context) {
    // Filter names are folded so that membership ignores ASCII case.
    std::unordered_set<std::string> wanted;
    if (filter) {
        for (const auto& symbol : *filter) {
            wanted.insert(snmp::lower_ascii(symbol));
        }
    }
    auto admitted = [&](const std::string& folded) {
        return !filter || wanted.contains(folded);
    };
    const auto& tree = module.tree;
    for (const auto& node : tree.nodes()) {
        auto folded = snmp::lower_ascii(node.name);
        if (!node.oid || !admitted(folded)) {
            continue;
        }
        // try_emplace keeps the first OID stored under a folded name, so modules added earlier
        // win.
        context.symbols.try_emplace(folded, *node.oid);
        if (tree.is_scalar(node.id)) {
            context.scalars.try_emplace(folded, *node.oid);
        }
    }
    for (const auto& [name, syntax] : module.types) {
        auto folded = snmp::lower_ascii(name);
        if (admitted(folded)) {
            context.types.try_emplace(std::move(folded), syntax);
        }
    }
}

std::vector<Oid> oids_for_symbol(const MibModule& module, std::string_view symbol) {
    std::vector<Oid> oids;
    for (auto index : module.tree.find_all_names(symbol)) {
        const auto& oid = module.tree.node(index).oid;
        // A linear check removes duplicates while keeping first-seen order.
        if (oid && std::ranges::find(oids, *oid) == oids.end()) {
            oids.push_back(*oid);
        }
    }
    return oids;
}

void extend_unique(std::vector<Oid>& list, const std::vector<Oid>& more) {
    for (const auto& oid : more) {
        if (std::ranges::find(list, oid) == list.end()) {
            list.push_back(oid);
        }
    }
}

// Two or more distinct OIDs are an ambiguity error, and none is an empty result rather than an
// error.
MibResult<std::optional<Oid>> select_oid(const std::vector<Oid>& list, std::string_view symbol) {
    if (list.size() > 1) {
        return std::unexpected(MibError::ambiguous_symbol(std::string(symbol)));
    }
    return list.empty() ? std::nullopt : std::optional(list.front());
}

} // namespace registry

std::optional<ModuleId> MibRegistry::module_id(std::string_view name) const {
    auto found = by_name_.find(snmp::lower_ascii(name));
    return found == by_name_.end() ? std::nullopt : std::optional(found->second);
}

const MibModule* MibRegistry::module(ModuleId id) const {
    // Slots emptied by unregister read as null here.
    return id < modules_.size() && modules_[id] ? &*modules_[id] : nullptr;
}

MibResult<MibModule*> MibRegistry::module_mut(ModuleId id) {
    if (id >= modules_.size() || !modules_[id]) {
        return std::unexpected(MibError::invalid_module_id());
    }
    return &*modules_[id];
}

const MibModule* MibRegistry::module_by_name(std::string_view name) const {
    auto id = module_id(name);
    return id ? module(*id) : nullptr;
}

ParseContext MibRegistry::context_of_all() const {
    ParseContext context;
    for (const auto& slot : modules_) {
        if (slot) {
            registry::add_module_to_context(*slot, nullptr, context);
        }
    }
    return context;
}

// Symbols of each import group go in first, filtered to the listed names, so they win over
// same-named symbols from the later unfiltered sweep. That sweep also covers the importing
// module's own first-pass slot.
ParseContext MibRegistry::context_for_imports(std::span<const Import> imports) const {
    ParseContext context;
    for (const auto& group : imports) {
        if (const auto* imported = module_by_name(group.module)) {
            registry::add_module_to_context(*imported, &group.symbols, context);
        }
    }
    for (const auto& slot : modules_) {
        if (slot) {
            registry::add_module_to_context(*slot, nullptr, context);
        }
    }
    return context;
}

// Rebuilt from scratch in id order, so for a type name in several modules the highest id's hint
// wins.
void MibRegistry::refresh_display_hints() {
    display_hints_.clear();
    for (const auto& slot : modules_) {
        if (!slot) {
            continue;
        }
        for (const auto& [name, hint] : slot->display_hints) {
            display_hints_[name] = hint;
        }
    }
}

void MibRegistry::unregister(ModuleId id) {
    // The id must be below modules_.size(); abort_loading checks this before calling.
    if (!modules_[id]) {
        return;
    }
    auto folded = snmp::lower_ascii(modules_[id]->name);
    // The name entry is erased only when it still maps to this id.
    if (auto found = by_name_.find(folded); found != by_name_.end() && found->second == id) {
        by_name_.erase(found);
    }
    // The slot is reset, not removed, so the ids of other modules stay valid.
    modules_[id].reset();
}

void MibRegistry::abort_loading(const std::filesystem::path& path, ModuleId id) {
    loading_.erase(path);
    if (id < modules_.size()) {
        unregister(id);
    }
    by_path_.erase(path);
}

MibResult<ModuleId> MibRegistry::load_bytes(std::string_view label, std::string_view bytes,
                                            ParseOptions options) {
    // This pass only yields the module's name and imports.
    QUARVEL_TRY_ASSIGN(
        auto first,
        MibParser(first_pass(options)).parse_with_context(label, bytes, context_of_all()));
    // A module name that is already registered returns its id without a second compile.
    if (auto existing = module_id(first.name)) {
        return *existing;
    }
    ModuleId id = modules_.size();
    by_name_[snmp::lower_ascii(first.name)] = id;
    // The imports are copied before `first` is moved into the slot.
    auto imports = first.imports;
    modules_.push_back(std::make_unique<MibModule>(std::move(first)));
    auto second = MibParser(options).parse_with_context(label, bytes, context_for_imports(imports));
    // On failure the slot is emptied and the name unmapped. Ids are not reused, because modules_
    // only grows.
    if (!second) {
        unregister(id);
        return std::unexpected(std::move(second.error()));
    }
    *modules_[id] = std::move(*second);
    refresh_display_hints();
    return id;
}

MibResult<ModuleId> MibRegistry::load_mib2() {
    if (auto existing = module_id("RFC1213-MIB")) {
        return *existing;
    }
    const auto* text = find_builtin_text("RFC1213-MIB");
    return load_bytes(text->label, text->text, text->options());
}

MibResult<std::optional<std::filesystem::path>>
MibRegistry::find_module_file(std::string_view module) {
    auto wanted = snmp::lower_ascii(module);
    // Cache of folded module name to file, filled by earlier scans.
    if (auto known = module_files_.find(wanted); known != module_files_.end()) {
        return std::optional(known->second);
    }
    auto dirs = search_dirs_;
    for (const auto& dir : dirs) {
        std::vector<std::filesystem::path> files;
        // An error while listing a directory ends the whole search.
        QUARVEL_TRY(registry::collect_files(dir, files));
        for (const auto& file : files) {
            // Unreadable files and files with no readable module name are skipped.
            auto bytes = registry::read_mib_file(file);
            if (!bytes) {
                continue;
            }
            auto name = MibParser::module_name(registry::path_label(file), *bytes);
            if (!name) {
                continue;
            }
            auto folded = snmp::lower_ascii(*name);
            // Every scanned file is cached, not just the match, so later searches can hit the
            // cache. Because try_emplace keeps the first file per name, search-directory order
            // decides between files.
            module_files_.try_emplace(folded, file);
            if (folded == wanted) {
                return std::optional(file);
            }
        }
    }
    return std::nullopt;
}

MibResult<std::optional<MibRegistry::ImportProblem>>
MibRegistry::resolve_import(const std::string& module, const std::filesystem::path& path,
                            ModuleId id, ParseOptions options) {
    // A loaded module is part of a cycle when a path mapped to it is still in loading_, meaning
    // its compile is further up the call stack.
    if (auto loaded = module_id(module)) {
        bool cycle = std::ranges::any_of(by_path_, [&](const auto& entry) {
            return entry.second == *loaded && loading_.contains(entry.first);
        });
        if (cycle) {
            return ImportProblem{fmt::format("import cycle while loading {} from {}", module,
                                             registry::path_label(path)),
                                 DiagnosticKind::ImportCycle};
        }
        return std::nullopt;
    }
    // A search error clears this load's state before being returned.
    auto candidate = find_module_file(module);
    if (!candidate) {
        abort_loading(path, id);
        return std::unexpected(std::move(candidate.error()));
    }
    // A missing module is reported as a problem, not an error.
    if (!*candidate) {
        return ImportProblem{fmt::format("imported module {} was not found", module),
                             DiagnosticKind::Import};
    }
    if (loading_.contains(**candidate)) {
        return ImportProblem{fmt::format("import cycle involving {}", module),
                             DiagnosticKind::ImportCycle};
    }
    // Recursive load. Without strict options its failure becomes an import problem carrying the
    // nested message.
    auto nested = load_path(**candidate, options);
    if (nested) {
        return std::nullopt;
    }
    if (options.strict) {
        abort_loading(path, id);
        return std::unexpected(std::move(nested.error()));
    }
    return ImportProblem{
        fmt::format("could not load imported module {}: {}", module, nested.error().message()),
        DiagnosticKind::Import};
}

MibResult<ModuleId> MibRegistry::load_path(const std::filesystem::path& path,
                                           ParseOptions options) {
    // Paths already loaded return their id without reading the file.
    if (auto known = by_path_.find(path); known != by_path_.end()) {
        return known->second;
    }
    QUARVEL_TRY_ASSIGN(auto bytes, registry::read_mib_file(path));
    // The file's directory moves to the front of the search list, so imports are looked for beside
    // the importing file first. The erase avoids a duplicate entry.
    if (auto dir = path.parent_path(); !dir.empty()) {
        std::erase(search_dirs_, dir);
        search_dirs_.insert(search_dirs_.begin(), dir);
    }
    auto label = registry::path_label(path);
    QUARVEL_TRY_ASSIGN(
        auto first,
        MibParser(first_pass(options)).parse_with_context(label, bytes, context_of_all()));
    // The same module reached by a different path maps that path to the existing id.
    if (auto existing = module_id(first.name)) {
        by_path_[path] = *existing;
        return *existing;
    }
    ModuleId id = modules_.size();
    by_name_[snmp::lower_ascii(first.name)] = id;
    by_path_[path] = id;
    auto imports = first.imports;
    auto name = first.name;
    modules_.push_back(std::make_unique<MibModule>(std::move(first)));
    // Marked before the imports are loaded, so a re-entry of this path is seen as a cycle.
    loading_.insert(path);

    std::vector<Diagnostic> warnings;
    for (const auto& group : imports) {
        // resolve_import has already called abort_loading on each error it returns.
        QUARVEL_TRY_ASSIGN(auto problem, resolve_import(group.module, path, id, options));
        if (!problem) {
            continue;
        }
        auto diagnostic =
            make_diagnostic(problem->message, label, name, 1, 1, Severity::Warning, problem->kind);
        diagnostic.symbol = group.module;
        // Under strict options the first import problem ends the load as an error.
        if (options.strict) {
            abort_loading(path, id);
            diagnostic.severity = Severity::Error;
            return std::unexpected(MibError::parse(std::move(diagnostic)));
        }
        warnings.push_back(std::move(diagnostic));
    }

    // Runs only after the imports are loaded, so their symbols are in the context.
    auto second = MibParser(options).parse_with_context(label, bytes, context_for_imports(imports));
    // The path leaves loading_ whatever the outcome.
    loading_.erase(path);
    if (!second) {
        unregister(id);
        by_path_.erase(path);
        return std::unexpected(std::move(second.error()));
    }
    // Import warnings follow the parser's own diagnostics.
    std::ranges::move(warnings, std::back_inserter(second->diagnostics));
    *modules_[id] = std::move(*second);
    refresh_display_hints();
    return id;
}

std::vector<MibNodeRef> MibRegistry::lookup_name(std::string_view text) const {
    auto [qualifier, name] = split_qualifier(text);
    std::vector<MibNodeRef> found;
    for (ModuleId id = 0; id < modules_.size(); ++id) {
        const auto* m = module(id);
        // A qualifier restricts the search to modules of that name, ignoring ASCII case.
        if (!m || (qualifier && !snmp::equals_ignoring_ascii_case(m->name, *qualifier))) {
            continue;
        }
        for (auto index : m->tree.find_all_names(name)) {
            found.push_back(MibNodeRef{id, m, index});
        }
    }
    return found;
}

std::optional<MibNodeRef> MibRegistry::node_by_oid(const Oid& oid) const {
    std::optional<MibNodeRef> fallback;
    for (ModuleId id = 0; id < modules_.size(); ++id) {
        const auto* m = module(id);
        auto index = m ? m->tree.find_oid(oid) : std::nullopt;
        if (!index) {
            continue;
        }
        MibNodeRef ref{id, m, *index};
        // A node whose module field names the searching module returns at once; otherwise the
        // lowest-id match is kept as the fallback.
        if (ref.node().module == m->name) {
            return ref;
        }
        if (!fallback) {
            fallback = ref;
        }
    }
    return fallback;
}

MibResult<Oid> MibRegistry::resolve_oid(std::string_view text) const {
    return resolve_oid_preferred(text, std::nullopt);
}

MibResult<Oid> MibRegistry::resolve_oid_preferred(std::string_view text,
                                                  std::optional<std::string_view> preferred) const {
    auto t = snmp::trim_unicode(text);
    // Text starting with a dot or a digit is parsed as a numeric OID only, with no symbol lookup.
    if (!t.empty() && (t.front() == '.' || (t.front() >= '0' && t.front() <= '9'))) {
        auto oid = Oid::from_str(t);
        if (!oid) {
            return std::unexpected(MibError::invalid_symbolic_oid(std::string(t)));
        }
        return *oid;
    }
    auto [qualifier, rest] = split_qualifier(t);
    auto pieces = split_dots(rest);
    const MibModule* preferred_module =
        !qualifier && preferred ? module_by_name(*preferred) : nullptr;

    // The longest symbol prefix is tried first, with the remaining pieces as numeric arcs. For
    // "ifDescr.7", k=2 tries the symbol "ifDescr.7" with no suffix, then k=1 tries "ifDescr" with
    // suffix 7.
    for (std::size_t k = pieces.size(); k >= 1; --k) {
        std::vector<Oid::Arc> suffix;
        bool numeric = true;
        for (std::size_t i = k; i < pieces.size() && numeric; ++i) {
            auto arc = parse_u32(pieces[i]);
            numeric = arc.has_value();
            suffix.push_back(arc.value_or(0));
        }
        // A non-numeric piece after the prefix rules out this split.
        if (!numeric) {
            continue;
        }
        auto symbol =
            std::string(rest.substr(0, pieces[k - 1].data() + pieces[k - 1].size() - rest.data()));
        QUARVEL_TRY_ASSIGN(auto chosen, [&]() -> MibResult<std::optional<Oid>> {
            if (preferred_module) {
                auto own = registry::select_oid(
                    registry::oids_for_symbol(*preferred_module, symbol), symbol);
                // An ambiguity error or a found OID returns here; only an empty result falls
                // through to the imports.
                if (!own || *own) {
                    return own;
                }
                std::vector<Oid> imported;
                for (const auto& group : preferred_module->imports) {
                    const auto* source = module_by_name(group.module);
                    // An import counts only when its group lists the symbol, ignoring ASCII case,
                    // and its module is loaded.
                    bool listed = std::ranges::any_of(group.symbols, [&](const auto& s) {
                        return snmp::equals_ignoring_ascii_case(s, symbol);
                    });
                    if (source && listed) {
                        registry::extend_unique(imported,
                                                registry::oids_for_symbol(*source, symbol));
                    }
                }
                auto through_imports = registry::select_oid(imported, symbol);
                if (!through_imports || *through_imports) {
                    return through_imports;
                }
            }
            // Last resort: every module, restricted to the qualifier when there is one.
            std::vector<Oid> all;
            for (const auto& slot : modules_) {
                if (slot &&
                    (!qualifier || snmp::equals_ignoring_ascii_case(slot->name, *qualifier))) {
                    registry::extend_unique(all, registry::oids_for_symbol(*slot, symbol));
                }
            }
            return registry::select_oid(all, symbol);
        }());
        // No OID for this prefix means the next shorter one is tried; an ambiguity error has
        // already returned.
        if (chosen) {
            return chosen->appended(suffix);
        }
    }
    // The error carries the trimmed input text.
    return std::unexpected(MibError::symbol_not_found(std::string(t)));
}

} // namespace quarvel::mib

#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mib/error.hpp"
#include "mib/model.hpp"
#include "mib/parser_state.hpp"

namespace quarvel::mib {

// A module's position in the registry; stable for the registry's life.
using ModuleId = std::size_t;

// One node of a loaded module.
struct MibNodeRef {
    ModuleId module_id = 0;
    const MibModule* module = nullptr;
    NodeIndex index = 0;

    const MibNode& node() const { return module->tree.node(index); }
};

// Every compiled MIB module of the agent: loads built-in texts and files (with their imports
// found in the search directories) and answers name and OID questions. Loading happens on
// one thread at start-up; afterwards the registry is only read and may be shared.
class MibRegistry {
public:
    MibRegistry() = default;

    // Compiles a module text; a module whose name is already loaded is not compiled again
    // and its id is returned. Imports are not searched for.
    MibResult<ModuleId> load_bytes(std::string_view label, std::string_view bytes,
                                   ParseOptions options);
    // The built-in RFC1213-MIB ("embedded:RFC1213.MIB"), compiled once.
    MibResult<ModuleId> load_mib2();
    // Compiles a file and, recursively, the files of the modules it imports.
    MibResult<ModuleId> load_path(const std::filesystem::path& path, ParseOptions options);

    std::optional<ModuleId> module_id(std::string_view name) const;
    MibResult<MibModule*> module_mut(ModuleId id);
    // The module in slot `id`; null for an unknown id or an emptied slot.
    const MibModule* module(ModuleId id) const;
    const MibModule* module_by_name(std::string_view name) const;
    // One past the highest module id; module(id) is null for emptied slots.
    std::size_t module_count() const { return modules_.size(); }

    // "1.3.6.1", "sysDescr.0", "RFC1213-MIB::ifDescr.7" to an Oid.
    MibResult<Oid> resolve_oid(std::string_view text) const;
    MibResult<Oid> resolve_oid_preferred(std::string_view text,
                                         std::optional<std::string_view> preferred) const;
    // Every node carrying a name, optionally qualified as "MODULE::name", in module order.
    std::vector<MibNodeRef> lookup_name(std::string_view text) const;
    // The node at exactly `oid`; a module's own definition wins over well-known and anchor
    // nodes, then the lowest module id.
    std::optional<MibNodeRef> node_by_oid(const Oid& oid) const;

    ParseContext context_for_imports(std::span<const Import> imports) const;
    void refresh_display_hints();
    void abort_loading(const std::filesystem::path& path, ModuleId id);

    // Directories searched for imported modules, in order; callers may append.
    std::vector<std::filesystem::path>& search_dirs() { return search_dirs_; }
    const std::vector<std::filesystem::path>& search_dirs() const { return search_dirs_; }
    // Type name to DISPLAY-HINT, merged from every loaded module.
    const std::map<std::string, std::string>& display_hints() const { return display_hints_; }

private:
    struct ImportProblem {
        std::string message;
        DiagnosticKind kind;
    };

    void unregister(ModuleId id);
    // Loads the module of one import group; a problem to report, an error that ends the load,
    // or nothing.
    MibResult<std::optional<ImportProblem>> resolve_import(const std::string& module,
                                                           const std::filesystem::path& path,
                                                           ModuleId id, ParseOptions options);
    MibResult<std::optional<std::filesystem::path>> find_module_file(std::string_view module);
    ParseContext context_of_all() const;

    // Held by pointer so that modules, nodes and MibNodeRefs stay put while others load.
    std::vector<std::unique_ptr<MibModule>> modules_;
    std::vector<std::filesystem::path> search_dirs_;
    std::unordered_map<std::string, ModuleId> by_name_;
    std::map<std::filesystem::path, ModuleId> by_path_;
    std::unordered_map<std::string, std::filesystem::path> module_files_;
    std::set<std::filesystem::path> loading_;
    std::map<std::string, std::string> display_hints_;
};

namespace registry {

// The canonical absolute form of an existing path, or MibError::Io.
MibResult<std::filesystem::path> normalize_existing_path(const std::filesystem::path& path);

// Appends `path` when it is a regular file, else every non-hidden regular file below it.
// Symbolic links to directories are not followed, so a link loop cannot recurse.
MibResult<void> collect_files(const std::filesystem::path& path,
                              std::vector<std::filesystem::path>& files);

// Adds a module's named OIDs, scalars and types to a context; the first entry of a name stays.
// With a filter, only names in it (ASCII case ignored) are added.
void add_module_to_context(const MibModule& module, const std::vector<std::string>* filter,
                           ParseContext& context);

std::vector<Oid> oids_for_symbol(const MibModule& module, std::string_view symbol);
void extend_unique(std::vector<Oid>& list, const std::vector<Oid>& more);
MibResult<std::optional<Oid>> select_oid(const std::vector<Oid>& list, std::string_view symbol);

} // namespace registry
} // namespace quarvel::mib

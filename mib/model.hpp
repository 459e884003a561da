#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "snmp/oid.hpp"

namespace quarvel::mib {

using snmp::Oid;
using NodeIndex = std::size_t;

// The SMI base type of an object.
enum class BaseSyntax : std::uint8_t {
    ObjectIdentifier,
    OctetString,
    Integer,
    Unsigned32,
    Gauge32,
    Counter32,
    Counter64,
    TimeTicks,
    IpAddress,
    Bits,
    Opaque,
};
std::string_view to_string(BaseSyntax base);

// What kind of definition created a node.
enum class NodeKind : std::uint8_t {
    Root,
    ObjectType,
    ObjectIdentity,
    Notification,
    NotificationGroup,
    ModuleIdentity,
    ModuleCompliance,
    ObjectGroup,
    ObjectIdentifier,
    Placeholder,
};

// One INDEX entry.
struct Index {
    std::string name;
    bool implied = false;
    friend bool operator==(const Index&, const Index&) = default;
};

// One IMPORTS group: the symbols taken from `module`, in written order.
struct Import {
    std::string module;
    std::vector<std::string> symbols;
    friend bool operator==(const Import&, const Import&) = default;
};

struct Revision {
    std::string date;
    std::optional<std::string> description;
    friend bool operator==(const Revision&, const Revision&) = default;
};

// The type of an object or of a type definition.
struct Syntax {
    std::string type_text;                 // the resolved type ("SEQUENCE OF": the entry type)
    std::optional<std::string> named_type; // the defined type as written, or "SEQUENCE OF"
    std::optional<std::string> constraint; // "(0..255)", "(SIZE (0..32))", "{up (1), down (2)}"
    std::optional<std::string> size;       // the constraint again when it holds SIZE
    std::optional<std::string> display_hint;
    std::map<std::string, std::string> enumeration; // number as written -> label
    std::optional<BaseSyntax> base;
    friend bool operator==(const Syntax&, const Syntax&) = default;
};

// One named node of a module's tree.
struct MibNode {
    std::optional<NodeIndex> parent;
    std::string name;
    std::string path; // dotted name path from the root, e.g. ".iso.org.dod"
    std::vector<NodeIndex> children;
    std::string module;
    std::vector<Index> index;           // the node's own INDEX clause (table entries)
    std::vector<Index> effective_index; // on a table node: its entry's INDEX
    std::vector<std::string> objects;   // OBJECTS or VARIABLES names
    std::vector<std::optional<Oid>> object_oids;
    std::optional<Oid> oid;
    std::optional<std::string> description;
    std::optional<std::string> access; // MAX-ACCESS or ACCESS as written
    std::optional<std::string> status;
    std::optional<std::string> units;
    std::optional<std::string> defval;
    std::optional<Syntax> syntax;
    std::optional<std::string> augments;       // first name of the AUGMENTS clause
    std::optional<std::string> entry_augments; // on a table node: its entry's AUGMENTS
    std::optional<Oid> status_column;          // on a table node: its RowStatus/EntryStatus column
    NodeIndex id = 0;
    bool is_table = false;
    bool entry_status = false; // status_column is an EntryStatus column
    NodeKind kind = NodeKind::Root;
};

// The nodes of one module; a node's index is its position and equals its id.
class MibTree {
public:
    static constexpr NodeIndex root = 0;

    explicit MibTree(std::string_view module_name);
    // The root plus the well-known nodes of the OID registration tree.
    static MibTree with_known_nodes(std::string_view module_name);

    // Nodes by folded name. The root carries the module's name but is never found by it, so a
    // module called "Internet" or "mib-2" does not shadow the node of that name.
    std::optional<NodeIndex> find_name(std::string_view name) const;
    std::vector<NodeIndex> find_all_names(std::string_view name) const;
    std::optional<NodeIndex> find_oid(const Oid& oid) const;
    bool is_scalar(NodeIndex index) const;

    // Adds a node, or returns the node already at `oid` (taking it over when it is a well-known
    // node or a placeholder). `parent` must be an index of this tree.
    NodeIndex upsert_node(std::string_view name, std::optional<Oid> oid, NodeIndex parent,
                          NodeKind kind, std::string_view module);

    const std::vector<MibNode>& nodes() const { return nodes_; }
    const MibNode& node(NodeIndex index) const { return nodes_[index]; }
    MibNode& node(NodeIndex index) { return nodes_[index]; }
    std::size_t size() const { return nodes_.size(); }

private:
    std::vector<MibNode> nodes_;
    std::unordered_map<std::string, std::vector<NodeIndex>> names_;
    std::map<Oid, NodeIndex> by_oid_;
};

struct ModuleMetadata {
    std::vector<Revision> revisions;
    std::optional<std::string> identity;
    std::optional<std::string> last_updated;
    std::optional<std::string> organization;
    std::optional<std::string> contact_info;
    std::optional<std::string> description;
};

// One TRAP-TYPE or NOTIFICATION-TYPE.
struct Trap {
    std::optional<NodeIndex> node;
    std::string name;
    std::vector<std::string> objects;
    std::vector<std::optional<Oid>> object_oids;
    std::optional<std::string> enterprise;
    std::optional<Oid> oid; // enterprise OID (TRAP-TYPE) or the notification's own OID
    std::optional<std::string> description;
    std::optional<std::uint32_t> number;
    bool is_v2 = false;
};

enum class Severity : std::uint8_t { Warning, Error };

enum class DiagnosticKind : std::uint8_t {
    Syntax,
    Header,
    Encoding,
    Import,
    UnresolvedOid,
    DuplicateSymbol,
    DuplicateOid,
    ImportCycle,
};

// A positioned compiler message.
struct Diagnostic {
    std::string message;
    std::string source;
    std::optional<std::string> module;
    std::optional<std::string> symbol;
    std::uint64_t line = 1;
    std::uint64_t column = 1; // in characters
    Severity severity = Severity::Error;
    DiagnosticKind kind = DiagnosticKind::Syntax;
    friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

Diagnostic make_diagnostic(std::string message, std::string source,
                           std::optional<std::string> module, std::uint64_t line,
                           std::uint64_t column, Severity severity, DiagnosticKind kind);

// One compiled module.
struct MibModule {
    std::string name;
    std::string source; // a file path, or "embedded:" and a built-in text's name
    ModuleMetadata metadata;
    std::vector<Import> imports;
    std::vector<std::string> exports;
    MibTree tree;
    std::vector<Trap> traps;
    std::vector<Diagnostic> diagnostics; // warnings
    std::map<std::string, Syntax> types;
    std::map<std::string, std::string> display_hints;
};

} // namespace quarvel::mib

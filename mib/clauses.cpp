// Reads one macro definition (OBJECT-TYPE, MODULE-IDENTITY, TRAP-TYPE, ...) into the module.
#include <array>

#include "mib/parser_state.hpp"
#include "mib/text.hpp"
#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::mib {
namespace {

// One value per recognised clause keyword; None marks every other token, which the clause scan
// skips one token at a time.
enum class Clause {
    None,
    Syntax,
    Access,
    Status,
    Units,
    Defval,
    Description,
    Revision,
    Index,
    Augments,
    Objects,
    Enterprise,
    LastUpdated,
    Organization,
    ContactInfo,
    DisplayHint,
};

// Matching ignores ASCII case, and two spellings can share a clause: MAX-ACCESS and ACCESS both
// give Access, OBJECTS and VARIABLES both give Objects.
Clause clause_of(const Token& token) {
    struct Word {
        std::string_view text;
        Clause clause;
    };
    static constexpr std::array<Word, 17> words{{
        {"SYNTAX", Clause::Syntax},
        {"MAX-ACCESS", Clause::Access},
        {"ACCESS", Clause::Access},
        {"STATUS", Clause::Status},
        {"UNITS", Clause::Units},
        {"DEFVAL", Clause::Defval},
        {"DESCRIPTION", Clause::Description},
        {"REVISION", Clause::Revision},
        {"INDEX", Clause::Index},
        {"AUGMENTS", Clause::Augments},
        {"OBJECTS", Clause::Objects},
        {"VARIABLES", Clause::Objects},
        {"ENTERPRISE", Clause::Enterprise},
        {"LAST-UPDATED", Clause::LastUpdated},
        {"ORGANIZATION", Clause::Organization},
        {"CONTACT-INFO", Clause::ContactInfo},
        {"DISPLAY-HINT", Clause::DisplayHint},
    }};
    // A cheap filter before the loop: the shortest keyword (INDEX, UNITS) has 5 characters and the
    // longest (LAST-UPDATED, ORGANIZATION, CONTACT-INFO, DISPLAY-HINT) has 12. A quoted token is
    // never a clause, so a DESCRIPTION string reading "STATUS" does not start one.
    if (token.quoted || token.text.size() < 5 || token.text.size() > 12) {
        return Clause::None;
    }
    for (const auto& word : words) {
        if (snmp::equals_ignoring_ascii_case(token.text, word.text)) {
            return word.clause;
        }
    }
    return Clause::None;
}

// The clause values of one definition while it is scanned.
struct Clauses {
    std::optional<Syntax> syntax;
    std::optional<std::string> access;
    std::optional<std::string> status;
    std::optional<std::string> units;
    std::optional<std::string> defval;
    std::optional<std::string> description; // the first DESCRIPTION
    // A REVISION value waiting for the DESCRIPTION that follows it; together they form one
    // Revision entry.
    std::optional<std::string> pending_revision;
    std::vector<Revision> revisions;
    std::vector<Index> index;
    std::optional<std::string> augments;
    std::vector<std::string> objects;
    std::optional<std::string> enterprise;
    std::optional<std::string> last_updated;
    std::optional<std::string> organization;
    std::optional<std::string> contact_info;
};

// The word IMPLIED (any case) sets implied and is dropped, and the remaining words are joined by
// single spaces; for example, "IMPLIED  fooName" gives name "fooName" with implied true.
Index index_entry(std::string_view text) {
    Index entry;
    for (auto word : snmp::split_unicode_words(text)) {
        if (snmp::equals_ignoring_ascii_case(word, "IMPLIED")) {
            entry.implied = true;
            continue;
        }
        if (!entry.name.empty()) {
            entry.name.push_back(' ');
        }
        entry.name += word;
    }
    return entry;
}

} // namespace

// Scans from start + 2, past the name token and the one after it, up to the next ::=, collecting
// clause values. A TRAP-TYPE is then recorded by its number. Any other macro has its braced OID
// value resolved and gets a node of `kind`. Returns the index of the first token after the
// definition.
MibResult<std::size_t> ParserState::parse_structure(const TokenList& tokens, std::size_t start,
                                                    std::string_view name, std::string_view word,
                                                    NodeKind kind) {
    const Token& name_token = tokens[start];
    // Without a ::= the clause scan has no end, so the definition is rejected at the name's
    // position.
    auto assign = tokens.next_assignment(start + 2);
    if (!assign) {
        return std::unexpected(
            syntax_error(name_token.line, name_token.column, "missing ::= in MIB definition"));
    }

    Clauses c;
    std::size_t i = start + 2;
    // Each case moves i forward: None by one token, plain clauses by two (the keyword and its
    // value token), braced clauses past the closing brace, and SYNTAX to wherever parse_syntax
    // stops. The continue statements skip the i += 2 at the bottom.
    while (i < *assign) {
        auto clause = clause_of(tokens[i]);
        std::optional<std::string> value;
        if (i + 1 < tokens.size()) {
            value = tokens[i + 1].text;
        }
        // The tokens inside "{ ... }" right after the clause word, when braced.
        auto braced = [&]() -> std::optional<std::span<const Token>> {
            if (!tokens.is(i + 1, "{")) {
                return std::nullopt;
            }
            auto close = tokens.closing(i + 1);
            if (!close) {
                return std::nullopt;
            }
            auto inner = tokens.slice(i + 2, *close);
            i = *close + 1;
            return inner;
        };
        switch (clause) {
        case Clause::None:
            ++i;
            continue;
        case Clause::Syntax: {
            // A later SYNTAX clause overwrites an earlier one.
            auto [syntax, next] = parse_syntax(tokens, i + 1);
            c.syntax = std::move(syntax);
            i = next;
            continue;
        }
        case Clause::Defval:
            // A braced DEFVAL keeps its inner tokens joined. An unbraced DEFVAL takes the single
            // next token and falls through to the i += 2 below.
            if (auto inner = braced()) {
                c.defval = join_tokens(*inner);
                continue;
            }
            c.defval = value;
            break;
        // INDEX, AUGMENTS and OBJECTS take effect only in braced form. Otherwise only the keyword
        // is skipped, and the following token is examined as a possible clause. A second braced
        // INDEX replaces the first.
        case Clause::Index:
            if (auto inner = braced()) {
                c.index.clear();
                for (const auto& text : split_names(*inner)) {
                    c.index.push_back(index_entry(text));
                }
            } else {
                ++i;
            }
            continue;
        case Clause::Augments:
            if (auto inner = braced()) {
                auto names = split_names(*inner);
                // Only the first AUGMENTS name is kept; an empty brace pair leaves augments unset.
                c.augments = names.empty() ? std::nullopt : std::optional(names.front());
            } else {
                ++i;
            }
            continue;
        case Clause::Objects:
            if (auto inner = braced()) {
                c.objects = split_names(*inner);
            } else {
                ++i;
            }
            continue;
        // Each DESCRIPTION also completes a pending REVISION, so REVISION "a" DESCRIPTION "b"
        // yields a Revision of "a" and "b". A REVISION with no later DESCRIPTION is never
        // recorded.
        case Clause::Description:
            if (value) {
                if (!c.description) {
                    c.description = value;
                }
                if (c.pending_revision) {
                    c.revisions.push_back(Revision{std::move(*c.pending_revision), value});
                    c.pending_revision.reset();
                }
            }
            break;
        case Clause::Access:
            c.access = value;
            break;
        case Clause::Status:
            c.status = value;
            break;
        case Clause::Units:
            c.units = value;
            break;
        case Clause::Revision:
            c.pending_revision = value;
            break;
        case Clause::Enterprise:
            c.enterprise = value;
            break;
        case Clause::LastUpdated:
            c.last_updated = value;
            break;
        case Clause::Organization:
            c.organization = value;
            break;
        case Clause::ContactInfo:
            c.contact_info = value;
            break;
        // The DISPLAY-HINT value is skipped together with its keyword and is not stored.
        case Clause::DisplayHint:
            break;
        }
        i += 2;
    }

    // Resolves each OBJECTS name when called, keeping nullopt for names that do not resolve, so
    // the OIDs line up by position with the names.
    auto object_oids = [&] {
        std::vector<std::optional<Oid>> oids;
        for (const auto& object : c.objects) {
            oids.push_back(resolve_object_oid(object));
        }
        return oids;
    };

    // A TRAP-TYPE's value after ::= is a number rather than a braced OID, so no tree node is
    // added. Its OID comes from the ENTERPRISE symbol, if one was given. Returning *assign + 2
    // skips the ::= and the number.
    if (word == "TRAP-TYPE") {
        Trap trap;
        trap.name = name;
        if (*assign + 1 < tokens.size()) {
            trap.number = parse_u32(tokens[*assign + 1].text);
        }
        // This must run before c.objects is moved on the next line; otherwise it would resolve an
        // empty list.
        trap.object_oids = object_oids();
        trap.objects = std::move(c.objects);
        if (c.enterprise) {
            trap.oid = resolve_symbol(*c.enterprise);
        }
        trap.enterprise = std::move(c.enterprise);
        trap.description = std::move(c.description);
        module_.traps.push_back(std::move(trap));
        return *assign + 2;
    }

    const Token& assign_token = tokens[*assign];
    // A missing "{" and a missing closing brace are both reported at the position of the ::=.
    auto close = tokens.is(*assign + 1, "{") ? tokens.closing(*assign + 1) : std::nullopt;
    if (!close) {
        return std::unexpected(
            syntax_error(assign_token.line, assign_token.column, "unterminated OID assignment"));
    }
    // Only the tokens strictly between the braces are resolved, and any error is located at the
    // name token.
    QUARVEL_TRY_ASSIGN(auto oid, resolve_oid(name, tokens.slice(*assign + 2, *close),
                                             name_token.line, name_token.column));
    QUARVEL_TRY_ASSIGN(auto index, add_node(name, oid, kind, name_token.line, name_token.column));

    // description is copied rather than moved, because the notification trap and the module
    // metadata below reuse c.description.
    auto& node = module_.tree.node(index);
    node.description = c.description;
    node.access = std::move(c.access);
    node.status = std::move(c.status);
    node.units = std::move(c.units);
    node.defval = std::move(c.defval);
    // is_table must be computed before the syntax is moved into the node on the next line.
    node.is_table = c.syntax && c.syntax->named_type == "SEQUENCE OF";
    node.syntax = std::move(c.syntax);
    node.index = std::move(c.index);
    node.augments = std::move(c.augments);
    node.object_oids = object_oids();
    node.objects = c.objects;

    // A notification also becomes a v2 trap entry that points at its node, with the same objects
    // and OID but no enterprise or number.
    if (kind == NodeKind::Notification) {
        module_.traps.push_back(Trap{.node = index,
                                     .name = std::string(name),
                                     .objects = node.objects,
                                     .object_oids = node.object_oids,
                                     .enterprise = std::nullopt,
                                     .oid = oid,
                                     .description = c.description,
                                     .number = std::nullopt,
                                     .is_v2 = true});
    }
    // MODULE-IDENTITY fills the module metadata and also sets the tree root's description to the
    // identity name.
    if (kind == NodeKind::ModuleIdentity) {
        auto& metadata = module_.metadata;
        metadata.identity = std::string(name);
        metadata.last_updated = std::move(c.last_updated);
        metadata.organization = std::move(c.organization);
        metadata.contact_info = std::move(c.contact_info);
        metadata.description = c.description;
        metadata.revisions = std::move(c.revisions);
        module_.tree.node(MibTree::root).description = std::string(name);
    }
    // The index just past the closing brace of the OID value.
    return *close + 1;
}

} // namespace quarvel::mib

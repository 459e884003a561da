/*
 * Compiles one MIB module text in stages. The bytes are decoded and lexed into a TokenList, and
 * parse_header finds the module name and the BEGIN token; everything after that is read by token
 * position. Depending on options_.depth, the compile stops after the header, stops after IMPORTS
 * and EXPORTS, or goes on to BodyReader. BodyReader walks the body construct by construct and
 * hands definitions, OID assignments and type assignments to a ParserState that owns the module
 * being built. lift_entry_facts then runs once over the finished tree before take_module hands the
 * module out.
 */
#include "mib/parser.hpp"

#include <algorithm>
#include <array>

#include "mib/decode.hpp"
#include "mib/lexer.hpp"
#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::mib {
namespace {

MibResult<TokenList> tokenize(std::string_view source, std::string_view bytes) {
    auto text = decode_mib_bytes(bytes);
    if (!text) {
        // Decoding errors carry no source, so it is attached here. lex gets no module name because
        // none is known before the header is read.
        return std::unexpected(std::move(text.error()).with_source(std::string(source)));
    }
    QUARVEL_TRY_ASSIGN(auto tokens, lex(source, std::nullopt, *text));
    return TokenList(std::move(tokens));
}

std::optional<std::size_t> find_keyword(const TokenList& tokens, std::size_t from,
                                        std::string_view word) {
    for (std::size_t i = from; i < tokens.size(); ++i) {
        // keyword matches only unquoted tokens and ignores ASCII case, so a quoted "END" never
        // matches.
        if (tokens[i].keyword(word)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> find_text(const TokenList& tokens, std::size_t from,
                                     std::string_view text) {
    for (std::size_t i = from; i < tokens.size(); ++i) {
        if (tokens[i].text == text) {
            return i;
        }
    }
    return std::nullopt;
}

std::vector<Import> read_imports(const TokenList& tokens, std::size_t begin) {
    std::vector<Import> imports;
    // The first IMPORTS anywhere after BEGIN is used; if there is none, the list is empty.
    auto start = find_keyword(tokens, begin + 1, "IMPORTS");
    if (!start) {
        return imports;
    }
    std::vector<std::string> symbols;
    std::size_t i = *start + 1;
    while (i < tokens.size() && tokens[i].text != ";") {
        if (tokens[i].text == ",") {
            ++i;
        } else if (tokens[i].keyword("FROM") && i + 1 < tokens.size()) {
            imports.push_back(Import{tokens[i + 1].text, std::move(symbols)});
            symbols.clear();
            i += 2;
        } else if (tokens[i].keyword("FROM")) {
            ++i;
        } else {
            symbols.push_back(tokens[i].text);
            ++i;
        }
    }
    return imports;
}

std::vector<std::string> read_exports(const TokenList& tokens, std::size_t begin) {
    auto start = find_keyword(tokens, begin + 1, "EXPORTS");
    if (!start) {
        return {};
    }
    auto end = find_text(tokens, *start + 1, ";").value_or(tokens.size());
    return split_names(tokens.slice(*start + 1, end));
}

std::optional<NodeKind> definition_kind(std::string_view word) {
    struct Entry {
        std::string_view word;
        NodeKind kind;
    };
    static constexpr std::array<Entry, 8> table{{
        {"OBJECT-TYPE", NodeKind::ObjectType},
        {"OBJECT-IDENTITY", NodeKind::ObjectIdentity},
        {"TRAP-TYPE", NodeKind::Notification},
        {"NOTIFICATION-TYPE", NodeKind::Notification},
        {"NOTIFICATION-GROUP", NodeKind::NotificationGroup},
        {"MODULE-IDENTITY", NodeKind::ModuleIdentity},
        {"MODULE-COMPLIANCE", NodeKind::ModuleCompliance},
        {"OBJECT-GROUP", NodeKind::ObjectGroup},
    }};
    for (const auto& entry : table) {
        // Matching is exact, so the caller upper-cases the word first; both trap forms map to
        // Notification.
        if (entry.word == word) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

// Reads the module body: definitions, OID value assignments, type assignments.
class BodyReader {
public:
    BodyReader(ParserState& state, const TokenList& tokens) : state_(state), tokens_(tokens) {}

    MibResult<void> run(std::size_t begin) {
        // Reading starts just past BEGIN. The body ends at END, when step finds nothing further,
        // or when the tokens run out.
        std::size_t t = begin + 1;
        while (t < tokens_.size()) {
            QUARVEL_TRY_ASSIGN(auto next, step(t));
            if (!next) {
                break;
            }
            t = *next;
        }
        return {};
    }

private:
    // The cursor after the construct at t; none when the body ends.
    MibResult<std::optional<std::size_t>> step(std::size_t t) {
        const auto& tokens = tokens_;
        if (tokens[t].keyword("END")) {
            return std::nullopt;
        }
        if (tokens[t].keyword("IMPORTS") || tokens[t].keyword("EXPORTS")) {
            // IMPORTS and EXPORTS were read separately and are only skipped here. Without a ";"
            // the rest of the body is abandoned.
            auto semicolon = find_text(tokens, t, ";");
            return semicolon ? std::optional(*semicolon + 1) : std::nullopt;
        }
        // Every remaining test looks at the following token, so a lone last token ends the body.
        if (t + 1 == tokens.size()) {
            return std::nullopt;
        }
        const auto& next = tokens[t + 1];
        if (next.keyword("MACRO")) {
            // A macro runs to the first END after it; if there is none, the body ends.
            auto end = find_keyword(tokens, t + 2, "END");
            return end ? std::optional(*end + 1) : std::nullopt;
        }
        if (next.keyword("OBJECT") && tokens.keyword(t + 2, "IDENTIFIER")) {
            return oid_assignment(t);
        }
        auto word = snmp::upper_ascii(next.text);
        // "X OBJECT-TYPE MACRO" is the header of the macro itself, not a definition named X:
        // stepping on reaches the macro and skips it.
        auto kind = tokens.keyword(t + 2, "MACRO") ? std::nullopt : definition_kind(word);
        if (kind) {
            QUARVEL_TRY_ASSIGN(auto end,
                               state_.parse_structure(tokens, t, tokens[t].text, word, *kind));
            return std::optional(end);
        }
        // This is reached only when the word after the name is not a definition keyword, as in
        // "Foo ::= INTEGER". Anything else falls through and is skipped one token at a time.
        if (next.text == "::=") {
            return type_assignment(t);
        }
        return std::optional(t + 1);
    }

    MibResult<std::optional<std::size_t>> oid_assignment(std::size_t t) {
        const auto& name = tokens_[t];
        // p is treated as the position of "::=", which normally sits at t+3 after "name OBJECT
        // IDENTIFIER".
        std::size_t p = tokens_.next_assignment(t + 3).value_or(t + 3);
        std::optional<Oid> oid;
        std::size_t cursor = p + 2;
        // Without "{" the node is added with no OID and the cursor moves two tokens past p. A
        // non-strict unresolved OID also leaves oid empty. In that case add_node finds the
        // same-named placeholder (when it is the first node of that name), and since neither side
        // has an OID it reports no duplicate.
        if (tokens_.is(p + 1, "{")) {
            auto close = tokens_.closing(p + 1);
            if (!close) {
                const auto& open = tokens_[p + 1];
                return std::unexpected(
                    state_.syntax_error(open.line, open.column, "unterminated OID assignment"));
            }
            QUARVEL_TRY_ASSIGN(oid, state_.resolve_oid(name.text, tokens_.slice(p + 2, *close),
                                                       name.line, name.column));
            cursor = *close + 1;
        }
        QUARVEL_TRY(state_.add_node(name.text, std::move(oid), NodeKind::ObjectIdentifier,
                                    name.line, name.column));
        return std::optional(cursor);
    }

    MibResult<std::optional<std::size_t>> type_assignment(std::size_t t) {
        std::size_t type_start = t + 2;
        std::optional<std::string> hint;
        // A TEXTUAL-CONVENTION's own clauses are skipped up to SYNTAX, keeping the token after
        // DISPLAY-HINT as the hint. The type itself starts after SYNTAX.
        if (tokens_.keyword(t + 2, "TEXTUAL-CONVENTION")) {
            std::size_t s = t + 3;
            while (s < tokens_.size() && !tokens_[s].keyword("SYNTAX")) {
                if (tokens_[s].keyword("DISPLAY-HINT")) {
                    if (s + 1 < tokens_.size()) {
                        hint = tokens_[s + 1].text;
                    }
                    s += 2;
                } else {
                    ++s;
                }
            }
            if (s >= tokens_.size()) {
                // A convention with no SYNTAX ends the whole body, because an empty result from
                // step stops run.
                return std::nullopt;
            }
            type_start = s + 1;
        }
        auto [syntax, after] = state_.parse_syntax(tokens_, type_start);
        syntax.display_hint = hint;
        auto& module = state_.module();
        const auto& name = tokens_[t].text;
        if (hint) {
            // The hint is kept both on the syntax and in the module's map of hints by type name.
            module.display_hints[name] = *hint;
        }
        state_.add_type(name, std::move(syntax));
        // max keeps the cursor past "Name ::= x" even if parse_syntax reports an earlier end.
        return std::optional(std::max(t + 3, after));
    }

    ParserState& state_;
    const TokenList& tokens_;
};

// Lifts INDEX, AUGMENTS and the row-status column of each entry to its table node.
void lift_entry_facts(MibTree& tree) {
    // Nodes are visited in index order, so when several entries or columns qualify for the same
    // parent or table, the last one wins.
    for (NodeIndex i = 0; i < tree.size(); ++i) {
        const auto& node = tree.node(i);
        if (!node.parent) {
            continue;
        }
        auto& parent = tree.node(*node.parent);
        if (!node.index.empty()) {
            // An INDEX or AUGMENTS on a node, normally the entry, is copied to its parent,
            // normally the table.
            parent.effective_index = node.index;
        }
        if (node.augments) {
            parent.entry_augments = node.augments;
        }
        // The status column sits two levels below the table (table, entry, column), so the node
        // needs a grandparent as well as an OID and a syntax.
        if (!node.syntax || !node.oid || !parent.parent) {
            continue;
        }
        // The type name as written is preferred over the resolved type text.
        const auto& type =
            node.syntax->named_type ? *node.syntax->named_type : node.syntax->type_text;
        if (type == "RowStatus" || type == "EntryStatus") {
            auto& table = tree.node(*parent.parent);
            table.status_column = node.oid;
            table.entry_status = type == "EntryStatus";
        }
    }
}

} // namespace

MibError invalid_header(std::string_view source, std::uint64_t line, std::uint64_t column,
                        std::string message) {
    return MibError::parse(make_diagnostic(std::move(message), std::string(source), std::nullopt,
                                           line, column, Severity::Error, DiagnosticKind::Header));
}

MibResult<ModuleHeader> parse_header(std::string_view source, const TokenList& tokens) {
    if (tokens.empty()) {
        return std::unexpected(invalid_header(source, 1, 1, "empty MIB input"));
    }
    const auto& first = tokens[0];
    auto definitions = find_keyword(tokens, 0, "DEFINITIONS");
    if (!definitions) {
        return std::unexpected(
            invalid_header(source, first.line, first.column, "expected DEFINITIONS ::= BEGIN"));
    }
    if (*definitions == 0) {
        return std::unexpected(
            invalid_header(source, first.line, first.column, "missing MIB module name"));
    }
    if (!tokens.is(*definitions + 1, "::=") || !tokens.keyword(*definitions + 2, "BEGIN")) {
        const auto& at = tokens[*definitions];
        return std::unexpected(
            invalid_header(source, at.line, at.column, "expected DEFINITIONS ::= BEGIN"));
    }
    // The name is always the first token, whatever stands between it and DEFINITIONS, and any
    // leading UTF-8 byte order marks are stripped from it. For "FOO-MIB DEFINITIONS ::= BEGIN" the
    // name is "FOO-MIB" and begin is 3.
    std::string_view name = first.text;
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (name.starts_with(bom)) {
        name.remove_prefix(bom.size());
    }
    return ModuleHeader{std::string(name), *definitions + 2};
}

namespace {

// The tokens of a text and its header.
MibResult<std::pair<TokenList, ModuleHeader>> read_header(std::string_view source,
                                                          std::string_view bytes) {
    QUARVEL_TRY_ASSIGN(auto tokens, tokenize(source, bytes));
    QUARVEL_TRY_ASSIGN(auto header, parse_header(source, tokens));
    return std::pair(std::move(tokens), std::move(header));
}

} // namespace

MibResult<std::string> MibParser::module_name(std::string_view source, std::string_view bytes) {
    // The whole text is decoded and lexed even though only the header is interpreted, so a lexing
    // error anywhere fails this call.
    QUARVEL_TRY_ASSIGN(auto read, read_header(source, bytes));
    return std::move(read.second.name);
}

MibResult<MibModule> MibParser::parse_with_context(std::string_view source, std::string_view bytes,
                                                   const ParseContext& context) const {
    QUARVEL_TRY_ASSIGN(auto read, read_header(source, bytes));
    const auto& [tokens, header] = read;
    ParserState state(std::string(source), header.name, context, options_);
    // Depth 0 stops after the header. Any depth other than 2 stops after IMPORTS and EXPORTS, and
    // only depth 2 reads the body.
    if (options_.depth != 0) {
        state.module().imports = read_imports(tokens, header.begin);
        state.module().exports = read_exports(tokens, header.begin);
    }
    if (options_.depth != 2) {
        return state.take_module();
    }
    QUARVEL_TRY(BodyReader(state, tokens).run(header.begin));
    lift_entry_facts(state.module().tree);
    return state.take_module();
}

} // namespace quarvel::mib

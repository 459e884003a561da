#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mib/error.hpp"
#include "mib/lexer.hpp"
#include "mib/model.hpp"

namespace quarvel::mib {

// The options of one compilation.
struct ParseOptions {
    std::uint8_t strict = 0;    // 1: duplicates and unresolved OIDs are errors, not warnings
    std::uint8_t map_types = 1; // 1: built-in type names give a base syntax
    std::uint8_t depth = 2;     // 0 header, 1 with IMPORTS and EXPORTS, 2 the whole module
};

// What a module being compiled sees of other modules; keys are names folded to lower case.
struct ParseContext {
    std::unordered_map<std::string, Oid> symbols;
    std::unordered_map<std::string, Oid> scalars; // the instance is the OID followed by 0
    std::unordered_map<std::string, Syntax> types;
};

// A token list whose bracket pairs and "::=" positions are found once, so that every reader
// stays linear in the number of tokens.
class TokenList {
public:
    explicit TokenList(std::vector<Token> tokens);

    std::size_t size() const { return tokens_.size(); }
    bool empty() const { return tokens_.empty(); }
    const Token& operator[](std::size_t i) const { return tokens_[i]; }
    // The token's text is exactly `text` (quoted or not); false past the end.
    bool is(std::size_t i, std::string_view text) const {
        return i < tokens_.size() && tokens_[i].text == text;
    }
    bool keyword(std::size_t i, std::string_view word) const {
        return i < tokens_.size() && tokens_[i].keyword(word);
    }
    // Tokens [begin, end).
    std::span<const Token> slice(std::size_t begin, std::size_t end) const {
        return std::span(tokens_).subspan(begin, end - begin);
    }
    // For a "{" or "(" at `open`: the index of its matching closing bracket, counting only
    // brackets of that kind.
    std::optional<std::size_t> closing(std::size_t open) const;
    // The first "::=" at or after `from`.
    std::optional<std::size_t> next_assignment(std::size_t from) const;

private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<Token> tokens_;
    std::vector<std::size_t> closing_;
    std::vector<std::size_t> next_assignment_;
};

// Concatenates token texts with the spacing of the stored clause texts: "SIZE (0..255)".
std::string join_tokens(std::span<const Token> tokens);
// Splits tokens at top-level commas, joining each piece; empty pieces are dropped.
std::vector<std::string> split_names(std::span<const Token> tokens);

// The state of one parse: the source label, the module under construction, the context of
// other modules and the options. Every reader of the parser works on it.
class ParserState {
public:
    ParserState(std::string source, std::string_view module_name, const ParseContext& context,
                ParseOptions options);

    MibModule& module() { return module_; }
    const MibModule& module() const { return module_; }
    MibModule take_module() { return std::move(module_); }
    const std::string& source() const { return source_; }

    // Stores a type assignment or textual convention in the module's types.
    void add_type(const std::string& name, Syntax syntax);

    // Reads the type starting at `start`; returns it and the index after it.
    std::pair<Syntax, std::size_t> parse_syntax(const TokenList& tokens, std::size_t start) const;

    // Reads one macro definition whose name token is at `start`; returns the index after it.
    MibResult<std::size_t> parse_structure(const TokenList& tokens, std::size_t start,
                                           std::string_view name, std::string_view word,
                                           NodeKind kind);

    // Resolves the tokens inside the braces of an OID value; none when it did not resolve
    // (non-strict only).
    MibResult<std::optional<Oid>> resolve_oid(std::string_view name, std::span<const Token> value,
                                              std::uint64_t line, std::uint64_t column);
    std::optional<Oid> resolve_symbol(std::string_view symbol) const;
    // The OID recorded for an OBJECTS or VARIABLES name: a scalar's instance, else its OID.
    std::optional<Oid> resolve_object_oid(std::string_view symbol) const;
    // Makes sure a node exists at `oid`, adding one named `symbol` of module "imported".
    void ensure_anchor(std::string_view symbol, const Oid& oid);
    MibResult<NodeIndex> add_node(std::string_view name, std::optional<Oid> oid, NodeKind kind,
                                  std::uint64_t line, std::uint64_t column);
    // A warning kept in the module, or (strict) the error to return.
    MibResult<void> duplicate_definition(std::uint64_t line, std::uint64_t column,
                                         DiagnosticKind kind, std::string message);
    MibError syntax_error(std::uint64_t line, std::uint64_t column, std::string message) const;

private:
    Diagnostic diagnostic(std::uint64_t line, std::uint64_t column, std::string message,
                          Severity severity, DiagnosticKind kind) const;

    std::string source_;
    MibModule module_;
    // Folded type name to the smallest key of module_.types with that folding, so that a
    // case-insensitive type look-up needs no scan.
    std::unordered_map<std::string, std::string> folded_types_;
    const ParseContext& context_;
    ParseOptions options_;
};

} // namespace quarvel::mib

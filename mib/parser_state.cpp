/*
 * Indexes a token vector once, pairing each "{" and "(" with its closer and recording the next
 * "::=" from every position, so that later reads are lookups. It also rejoins token texts into
 * clause strings and splits lists at top-level commas. ParserState owns the module being built and
 * a case-folded index of its type names. It turns problems into diagnostics tagged with the source
 * label and module name, and a duplicate definition becomes an error only under strict options.
 */
#include "mib/parser_state.hpp"

#include <algorithm>

#include "snmp/text.hpp"

namespace quarvel::mib {

TokenList::TokenList(std::vector<Token> tokens)
    : tokens_(std::move(tokens)), closing_(tokens_.size(), none),
      next_assignment_(tokens_.size() + 1, none) {
    // Braces and parentheses use separate stacks, so a ")" only ever closes a "(". For "{ ( }" the
    // brace at 0 closes at 2 and the parenthesis stays at none.
    std::vector<std::size_t> braces;
    std::vector<std::size_t> parens;
    auto close = [&](std::vector<std::size_t>& open, std::size_t i) {
        // A closer with no open bracket of its kind is ignored, and its own slot stays none.
        if (!open.empty()) {
            closing_[open.back()] = i;
            open.pop_back();
        }
    };
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        const auto& text = tokens_[i].text;
        if (text == "{") {
            braces.push_back(i);
        } else if (text == "(") {
            parens.push_back(i);
        } else if (text == "}") {
            close(braces, i);
        } else if (text == ")") {
            close(parens, i);
        }
    }
    // The scan runs backwards and reads slot i+1. The extra slot at size() holds none, so the last
    // token has a neighbour. For "a ::= b", indices 0 and 1 map to 1 and index 2 maps to none.
    for (std::size_t i = tokens_.size(); i-- > 0;) {
        next_assignment_[i] = tokens_[i].text == "::=" ? i : next_assignment_[i + 1];
    }
}

std::optional<std::size_t> TokenList::closing(std::size_t open) const {
    if (open >= closing_.size() || closing_[open] == none) {
        return std::nullopt;
    }
    return closing_[open];
}

std::optional<std::size_t> TokenList::next_assignment(std::size_t from) const {
    if (from >= tokens_.size() || next_assignment_[from] == none) {
        return std::nullopt;
    }
    return next_assignment_[from];
}

std::string join_tokens(std::span<const Token> tokens) {
    std::string out;
    const std::string* previous = nullptr;
    for (const auto& token : tokens) {
        const auto& text = token.text;
        // tight_before drops the space before closers, commas, ranges and dots. tight_after drops
        // it after a text ending in an opener or a dot, so a previous ".." counts as well. "SIZE (
        // 0 .. 255 )" joins to "SIZE (0..255)".
        bool tight_before =
            text == ".." || text == "," || text == ")" || text == "}" || text == "]" || text == ".";
        bool tight_after = previous && !previous->empty() &&
                           std::string_view("([{.").find(previous->back()) != std::string::npos;
        if (previous && !tight_before && !tight_after) {
            out.push_back(' ');
        }
        out += text;
        previous = &text;
    }
    // Only the ends are trimmed; inner spacing is exactly what the rules above produced.
    return std::string(snmp::trim_unicode(out));
}

std::vector<std::string> split_names(std::span<const Token> tokens) {
    std::vector<std::string> names;
    std::size_t depth = 0;
    std::size_t start = 0;
    auto flush = [&](std::size_t end) {
        // Adjacent or trailing commas give zero-length pieces, which are skipped here.
        if (end > start) {
            names.push_back(join_tokens(tokens.subspan(start, end - start)));
        }
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& text = tokens[i].text;
        if (text == "{" || text == "(") {
            ++depth;
        } else if (text == "}" || text == ")") {
            // Depth clamps at zero, so a stray closer cannot wrap the unsigned counter.
            depth = depth == 0 ? 0 : depth - 1;
        } else if (text == "," && depth == 0) {
            flush(i);
            start = i + 1;
        }
    }
    flush(tokens.size());
    return names;
}

ParserState::ParserState(std::string source, std::string_view module_name,
                         const ParseContext& context, ParseOptions options)
    : source_(std::move(source)), module_{.name = std::string(module_name),
                                          .source = source_,
                                          .metadata = {},
                                          .imports = {},
                                          .exports = {},
                                          .tree = MibTree::with_known_nodes(module_name),
                                          .traps = {},
                                          .diagnostics = {},
                                          .types = {},
                                          .display_hints = {}},
      context_(context), options_(options) {}

void ParserState::add_type(const std::string& name, Syntax syntax) {
    // A later assignment of the exact same name replaces the earlier syntax.
    module_.types[name] = std::move(syntax);
    // For each lower-case folding the smallest original spelling is kept, so the result does not
    // depend on insertion order. "Foo" and then "FOO" leaves "FOO", because 'O' sorts before 'o'.
    auto [entry, added] = folded_types_.try_emplace(snmp::lower_ascii(name), name);
    if (!added && name < entry->second) {
        entry->second = name;
    }
}

Diagnostic ParserState::diagnostic(std::uint64_t line, std::uint64_t column, std::string message,
                                   Severity severity, DiagnosticKind kind) const {
    return make_diagnostic(std::move(message), source_, module_.name, line, column, severity, kind);
}

MibError ParserState::syntax_error(std::uint64_t line, std::uint64_t column,
                                   std::string message) const {
    return MibError::parse(
        diagnostic(line, column, std::move(message), Severity::Error, DiagnosticKind::Syntax));
}

MibResult<void> ParserState::duplicate_definition(std::uint64_t line, std::uint64_t column,
                                                  DiagnosticKind kind, std::string message) {
    // Under strict options the duplicate ends the parse; otherwise a warning is stored and the
    // caller continues.
    if (options_.strict) {
        return std::unexpected(
            MibError::parse(diagnostic(line, column, std::move(message), Severity::Error, kind)));
    }
    module_.diagnostics.push_back(
        diagnostic(line, column, std::move(message), Severity::Warning, kind));
    return {};
}

} // namespace quarvel::mib

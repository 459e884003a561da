// Reads one type (after SYNTAX or a type assignment's ::=) into a Syntax record.
#include <array>
#include <charconv>

#include "mib/parser_state.hpp"
#include "snmp/text.hpp"

namespace quarvel::mib {
namespace {

// Compares the ASCII upper-cased name against the table, so "Counter32" and "COUNTER32" both give
// Counter32. Textual conventions such as DisplayString or RowStatus fold to their underlying base.
// Any other name gives nullopt.
std::optional<BaseSyntax> builtin_base(std::string_view written) {
    struct Entry {
        std::string_view name;
        BaseSyntax base;
    };
    static constexpr std::array<Entry, 22> table{{
        {"OBJECT IDENTIFIER", BaseSyntax::ObjectIdentifier},
        {"OCTET STRING", BaseSyntax::OctetString},
        {"DISPLAYSTRING", BaseSyntax::OctetString},
        {"SNMPADMINSTRING", BaseSyntax::OctetString},
        {"PHYSADDRESS", BaseSyntax::OctetString},
        {"INTEGER", BaseSyntax::Integer},
        {"INTEGER32", BaseSyntax::Integer},
        {"ROWSTATUS", BaseSyntax::Integer},
        {"TESTANDINCR", BaseSyntax::Integer},
        {"ENTRYSTATUS", BaseSyntax::Integer},
        {"UNSIGNED32", BaseSyntax::Unsigned32},
        {"GAUGE", BaseSyntax::Gauge32},
        {"GAUGE32", BaseSyntax::Gauge32},
        {"COUNTER", BaseSyntax::Counter32},
        {"COUNTER32", BaseSyntax::Counter32},
        {"COUNTER64", BaseSyntax::Counter64},
        {"TIMETICKS", BaseSyntax::TimeTicks},
        {"TIMESTAMP", BaseSyntax::TimeTicks},
        {"IPADDRESS", BaseSyntax::IpAddress},
        {"NETWORKADDRESS", BaseSyntax::IpAddress},
        {"BITS", BaseSyntax::Bits},
        {"OPAQUE", BaseSyntax::Opaque},
    }};
    auto name = snmp::upper_ascii(written);
    for (const auto& entry : table) {
        if (entry.name == name) {
            return entry.base;
        }
    }
    return std::nullopt;
}

// An optional single sign followed by decimal digits, fitting a signed 64-bit integer.
bool is_integer(std::string_view text) {
    std::string_view digits = text;
    // A lone sign or an empty string leaves digits empty and is rejected before parsing.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    std::int64_t value = 0;
    // std::from_chars accepts a leading '-' but not '+', so a '+' is dropped while "-5" is parsed
    // whole. A value beyond the int64 range, such as "9223372036854775808", gives
    // result_out_of_range and false.
    std::string_view number = text.front() == '+' ? digits : text;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    return ec == std::errc{} && end == number.data() + number.size();
}

// Scans for name ( number ) groups and maps the number text to the name, so "up(1)" gives {"1":
// "up"}. Tokens that fit no group, such as commas, are skipped one at a time. A repeated number
// keeps the last name. Keys are strings, so "10" sorts before "2".
std::map<std::string, std::string> read_enumeration(std::span<const Token> inner) {
    std::map<std::string, std::string> enumeration;
    std::size_t i = 0;
    while (i + 3 < inner.size()) {
        if (inner[i + 1].text == "(" && inner[i + 3].text == ")" && is_integer(inner[i + 2].text)) {
            enumeration[inner[i + 2].text] = inner[i].text;
            i += 4;
        } else {
            ++i;
        }
    }
    return enumeration;
}

} // namespace

std::pair<Syntax, std::size_t> ParserState::parse_syntax(const TokenList& tokens,
                                                         std::size_t start) const {
    // Reading past the end yields the type name "UNKNOWN" rather than failing.
    std::string written = start < tokens.size() ? tokens[start].text : "UNKNOWN";
    std::size_t next = start + 1;
    // For SEQUENCE OF, only the following token is kept as type_text. No lookup or constraint
    // parsing happens, and parsing resumes three tokens on.
    if (snmp::equals_ignoring_ascii_case(written, "SEQUENCE") && tokens.keyword(start + 1, "OF")) {
        Syntax table;
        table.type_text = start + 2 < tokens.size() ? tokens[start + 2].text : std::string();
        table.named_type = "SEQUENCE OF";
        return {std::move(table), start + 3};
    }
    // Two-word types are joined so that the lookups and builtin_base below see a single name.
    if (snmp::equals_ignoring_ascii_case(written, "OCTET") && tokens.keyword(start + 1, "STRING")) {
        written = "OCTET STRING";
        next = start + 2;
    } else if (snmp::equals_ignoring_ascii_case(written, "OBJECT") &&
               tokens.keyword(start + 1, "IDENTIFIER")) {
        written = "OBJECT IDENTIFIER";
        next = start + 2;
    }

    Syntax syntax;
    const Syntax* found = nullptr;
    // Lookup order: this module's types by exact spelling, then folded_types_ by lower-cased name
    // (which maps to a key of this module's types), then the context's types by lower-cased name.
    // A found type is copied whole, and named_type records the spelling as written. An unknown
    // name is kept in type_text instead.
    if (auto own = module_.types.find(written); own != module_.types.end()) {
        found = &own->second;
    } else if (auto folded = folded_types_.find(snmp::lower_ascii(written));
               folded != folded_types_.end()) {
        found = &module_.types.at(folded->second);
    } else if (auto other = context_.types.find(snmp::lower_ascii(written));
               other != context_.types.end()) {
        found = &other->second;
    }
    if (found) {
        syntax = *found;
        syntax.named_type = written;
    } else {
        syntax.type_text = written;
    }
    // The built-in base is used only when map_types is set and a found type did not already carry
    // a base.
    if (options_.map_types && !syntax.base) {
        syntax.base = builtin_base(written);
    }

    bool paren = tokens.is(next, "(");
    if (!paren && !tokens.is(next, "{")) {
        return {std::move(syntax), next};
    }
    // With no matching closer, the constraint is left unparsed and parsing resumes right after the
    // type name.
    auto close = tokens.closing(next);
    if (!close) {
        return {std::move(syntax), next};
    }
    auto inner = tokens.slice(next + 1, *close);
    // The stored constraint text is the opener, the joined inner tokens and the closer.
    std::string text = tokens[next].text + join_tokens(inner) + tokens[*close].text;
    if (paren) {
        // A parenthesised constraint that mentions SIZE anywhere, in any case, is also kept as
        // size. A braced list is read as named numbers instead.
        if (snmp::upper_ascii(text).find("SIZE") != std::string::npos) {
            syntax.size = text;
        }
    } else {
        syntax.enumeration = read_enumeration(inner);
    }
    syntax.constraint = std::move(text);
    return {std::move(syntax), *close + 1};
}

} // namespace quarvel::mib

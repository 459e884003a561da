#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "mib/error.hpp"
#include "mib/parser_state.hpp"

namespace quarvel::mib {

class MibRegistry;

// One MIB module text carried by the agent.
struct BuiltinText {
    std::string_view module; // the module name
    std::string_view label;  // the source label, "embedded:" and a name
    std::string_view text;
    bool strict; // compiled with strict checking (the NET-SNMP texts)

    // Strict as above, type-name mapping on, the whole module.
    ParseOptions options() const {
        return ParseOptions{.strict = strict, .map_types = 1, .depth = 2};
    }
};

// Every built-in text, in the order start-up loads them.
std::span<const BuiltinText> builtin_texts();
// The built-in text of a module (name compared ignoring ASCII case), or null.
const BuiltinText* find_builtin_text(std::string_view module);

} // namespace quarvel::mib

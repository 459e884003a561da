#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/core/managed_object_error.hpp"
#include "mib/model.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent::table {

// Numbers and bounds compare as signed 128-bit integers.
__extension__ using Int128 = __int128;

// Checks a value against a MIB syntax: kind, enumeration, range and SIZE.
ManagedResult<void> validate_syntax_value(const mib::Syntax& syntax, const snmp::Value& value);

// Checks a number against a constraint text such as "(1..10 | 20)"; `name` names the constraint
// in the message. Alternatives that cannot be read are ignored.
ManagedResult<void> validate_numeric_constraint(std::string_view constraint, Int128 value,
                                                std::string_view name);

// One range bound: MIN or MAX (any case) give `open_end`, otherwise a signed decimal number.
std::optional<Int128> constraint_bound(std::string_view text, Int128 open_end);

// Whether a value of this kind may stand for an object of this base syntax.
bool kind_fits(snmp::ValueKind kind, mib::BaseSyntax base);

// Decimal text of a 128-bit number.
std::string to_decimal(Int128 value);

} // namespace quarvel::agent::table

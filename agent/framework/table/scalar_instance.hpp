#pragma once

// The instance OID of a scalar a provider serves, taken from the loaded MIBs and checked against
// the syntax the provider writes.

#include <expected>
#include <optional>
#include <string_view>

#include "mib/model.hpp"
#include "mib/registry.hpp"
#include "snmp/oid.hpp"

namespace quarvel::agent {

// Why a scalar did not resolve, in the order the checks run.
enum class ScalarFault {
    MissingOrAmbiguous, // not exactly one object has the name
    NotScalar,
    UnresolvedSyntax, // no syntax, or its base syntax is unresolved
    WrongSyntax,
    NotReadable,
    NoOid,
};

struct ScalarFailure {
    ScalarFault fault;
    // The object's base syntax, for WrongSyntax.
    mib::BaseSyntax found = mib::BaseSyntax::Integer;
};

// What a provider requires of a scalar it serves.
struct ScalarRequirement {
    mib::BaseSyntax base;
    // The object must be a scalar whose MAX-ACCESS reads (read-only, read-write, read-create or
    // accessible-for-notify, in any letter case). Otherwise only the access "not-accessible" is
    // refused, and an object without access passes.
    bool readable_scalar = true;
};

// The instance OID (the object's OID and arc 0) of the one object named `name` (as
// MibRegistry::lookup_name takes it), which meets `required` when one is given.
std::expected<snmp::Oid, ScalarFailure>
resolve_scalar_instance(const mib::MibRegistry& mibs, std::string_view name,
                        std::optional<ScalarRequirement> required = std::nullopt);

} // namespace quarvel::agent

#pragma once

#include "snmp/oid.hpp"

namespace quarvel::agent::vacm::testing {

// The OID written in dotted text; the text must be valid.
inline snmp::Oid oid(const char* text) {
    return snmp::Oid::from_str(text).value();
}

} // namespace quarvel::agent::vacm::testing

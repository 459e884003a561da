#pragma once

// The instance OIDs of the HOST-RESOURCES-MIB scalars the software groups serve.

#include <string_view>

#include "agent/core/managed_object_error.hpp"
#include "mib/registry.hpp"

namespace quarvel::agent::software {

// The OID of "HOST-RESOURCES-MIB::{name}" followed by 0; a schema error carrying the MIB's text
// when the object is unknown.
ManagedResult<snmp::Oid> scalar_oid(const mib::MibRegistry& mibs, std::string_view name);

} // namespace quarvel::agent::software

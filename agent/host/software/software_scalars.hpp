#pragma once

// What both software groups serve alike: the instance OIDs of their HOST-RESOURCES-MIB scalars and
// the ProductID of software whose product is unknown.

#include <string_view>

#include "agent/core/managed_object_error.hpp"
#include "mib/registry.hpp"

namespace quarvel::agent::software {

// The OID of "HOST-RESOURCES-MIB::{name}" followed by 0; a schema error carrying the MIB's text
// when the object is unknown.
ManagedResult<snmp::Oid> scalar_oid(const mib::MibRegistry& mibs, std::string_view name);

// zeroDotZero, the ProductID of every process and installed product.
inline const snmp::Oid unknown_product_id{0, 0};

} // namespace quarvel::agent::software

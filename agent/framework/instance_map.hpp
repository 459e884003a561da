#pragma once

// The instances of a security table, built whole from one state of its store, and the two reads
// a provider answers from them.

#include <map>
#include <optional>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "snmp/oid.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent {

using InstanceMap = std::map<snmp::Oid, snmp::Value>;

// The instance OIDs in order.
ManagedResult<std::vector<snmp::Oid>> instance_oids(ManagedResult<InstanceMap> built);

// The value of `oid`, or nothing when it is not an instance.
ManagedResult<std::optional<snmp::Value>> instance_value(ManagedResult<InstanceMap> built,
                                                         const snmp::Oid& oid);

} // namespace quarvel::agent

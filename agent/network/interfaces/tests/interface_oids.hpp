#pragma once

// Instances of the interfaces group that several tests look up.

#include "snmp/oid.hpp"

namespace quarvel::agent::interfaces::test_oids {

inline const snmp::Oid if_number{1, 3, 6, 1, 2, 1, 2, 1, 0};
inline const snmp::Oid if_entry{1, 3, 6, 1, 2, 1, 2, 2, 1};

} // namespace quarvel::agent::interfaces::test_oids

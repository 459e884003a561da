#pragma once

// Instances of the tcp and udp groups that several tests look up.

#include "snmp/oid.hpp"

namespace quarvel::agent::mib2::test_oids {

inline const snmp::Oid tcp_active_opens{1, 3, 6, 1, 2, 1, 6, 5, 0};
inline const snmp::Oid udp_in_datagrams{1, 3, 6, 1, 2, 1, 7, 1, 0};

} // namespace quarvel::agent::mib2::test_oids

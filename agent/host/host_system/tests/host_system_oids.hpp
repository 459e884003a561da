#pragma once

// Instances of the host system group that several tests look up.

#include <cstdint>

#include "snmp/oid.hpp"

namespace quarvel::agent::host_system::test_oids {

// Scalar `object` of the hrSystem group.
inline snmp::Oid hr_system(std::uint32_t object) {
    return snmp::Oid{1, 3, 6, 1, 2, 1, 25, 1, object, 0};
}

} // namespace quarvel::agent::host_system::test_oids

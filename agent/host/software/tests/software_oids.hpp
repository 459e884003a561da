#pragma once

// Instances of the running software tables that several tests look up.

#include <cstdint>

#include "snmp/oid.hpp"

namespace quarvel::agent::software::test_oids {

// Column `column` of the hrSWRunTable row of process `pid`.
inline snmp::Oid sw_run(std::uint32_t column, std::uint32_t pid) {
    return snmp::Oid{1, 3, 6, 1, 2, 1, 25, 4, 2, 1, column, pid};
}

// Column `column` of the hrSWRunPerfTable row of process `pid`.
inline snmp::Oid perf(std::uint32_t column, std::uint32_t pid) {
    return snmp::Oid{1, 3, 6, 1, 2, 1, 25, 5, 1, 1, column, pid};
}

} // namespace quarvel::agent::software::test_oids

#pragma once

// The readers of the kernel's /proc/net tables under `net` (/proc/net on a host, a fixture tree in
// tests). Each reads its files afresh and blocks its thread; a file that cannot be read, or a
// malformed field that the tables cannot do without, fails the whole read (ResourceUnavailable).

#include <filesystem>
#include <string_view>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/platform/proc_net_parsers.hpp"
#include "agent/platform/proc_net_records.hpp"

namespace quarvel::agent::platform {

// net/snmp, a few lines of counters, read whole (at most 8 MiB) and parsed.
ManagedResult<SnmpTable> read_linux_snmp(const std::filesystem::path& net);

// The entries of the socket table net/`name` (tcp or udp) and, when it can be read to its end,
// of its IPv6 twin `name`6; a line of the twin that does not parse fails all the same.
ManagedResult<std::vector<LinuxSocketEntry>> read_linux_sockets(const std::filesystem::path& net,
                                                                std::string_view name, bool tcp);

// Appends the kept routes of net/route to `out`.
ManagedResult<void> read_linux_routes(const std::filesystem::path& net,
                                      const InterfaceLookup& interfaces,
                                      std::vector<RouteSample>& out);

// Appends the kept entries of net/arp to `out`; fails only when the file cannot be read.
ManagedResult<void> read_linux_neighbors(const std::filesystem::path& net,
                                         const InterfaceLookup& interfaces,
                                         std::vector<NeighborSample>& out);

} // namespace quarvel::agent::platform

#pragma once

// The instances of the three network sections, built from their samples: the address-translation
// and ip objects with ipAddressTable (and what each address row remembers across refreshes), the
// tcp objects, the udp objects. Pure functions of their inputs.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/table/snapshot_table.hpp"
#include "agent/network/mib2/network_samples.hpp"
#include "agent/network/mib2/network_schemas.hpp"

namespace quarvel::agent::mib2 {

// The key of an ipAddressTable row: 1 ipv4 (4 octets), 2 ipv6 (16), 4 ipv6z (16 and the
// big-endian ifIndex).
struct IpAddressKey {
    std::uint32_t type = 1;
    std::vector<std::uint8_t> octets;

    friend auto operator<=>(const IpAddressKey&, const IpAddressKey&) = default;
};

// What a published ipAddressTable row remembers until the next build.
struct IpAddressState {
    std::uint32_t if_index = 0;
    std::uint32_t origin = 0;
    std::uint32_t status = 0;
    std::uint32_t created = 0;
    std::uint32_t last_changed = 0;

    friend bool operator==(const IpAddressState&, const IpAddressState&) = default;
};

using IpAddressMemory = std::map<IpAddressKey, IpAddressState>;

struct IpSection {
    SnapshotTable instances;
    IpAddressMemory memory;
};

// The atTable rows when `address_translation`, the ip scalars and tables when `ip`. Without
// `previous` memory every address's change times are 0; otherwise a new address, or one whose
// ifIndex, origin or status changed, takes `now` (TimeTicks).
ManagedResult<IpSection> build_ip_section(const NetworkSchemas& schemas, bool address_translation,
                                          bool ip, const IpSample& sample,
                                          const IpAddressMemory* previous, std::uint32_t now);

// The tcp section: its scalars and tcpConnTable, built apart so that a refresh can keep rows
// whose connections did not change.
struct TcpConnections {
    SnapshotTable rows;
    // tcpCurrEstab: the rows in state established or closeWait.
    std::uint32_t established = 0;
};
ManagedResult<TcpConnections> build_tcp_connections(const NetworkSchemas& schemas,
                                                    std::span<const LinuxSocketEntry> entries);
ManagedResult<SnapshotTable> build_tcp_scalars(const NetworkSchemas& schemas,
                                               const TcpSample& sample, std::uint32_t established);

// The udp section: udpTable and the scalars, built apart for the same reason.
ManagedResult<SnapshotTable> build_udp_endpoints(const NetworkSchemas& schemas,
                                                 std::span<const UdpEndpointSample> entries);
ManagedResult<SnapshotTable> build_udp_scalars(const NetworkSchemas& schemas,
                                               const UdpSample& sample);

} // namespace quarvel::agent::mib2

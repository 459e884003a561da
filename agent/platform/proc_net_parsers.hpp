#pragma once

// Parsers of the kernel's /proc/net tables. Each takes the whole file's bytes, or the table's lines
// after its header a block at a time, and scans them once, columns as views into those bytes. A
// malformed field that the caller cannot do without fails the whole table (ResourceUnavailable);
// lines the tables do not serve are passed over.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/platform/listed_interface.hpp"
#include "agent/platform/proc_net_records.hpp"

namespace quarvel::agent::platform {

// /proc/net/snmp: each header line and the value line after it of the same protocol.
ManagedResult<SnmpTable> parse_linux_snmp(std::string_view text);

// One field of one protocol as u64 (the signed value reinterpreted); 0 when absent.
std::uint64_t protocol_value(const SnmpTable& table, std::string_view protocol,
                             std::string_view field);

// One field of one protocol when it lies in 0 to 2147483647, else `fallback`.
std::int32_t bounded_value(const std::map<std::string, std::int64_t, std::less<>>& fields,
                           std::string_view field, std::int32_t fallback);

struct SocketEndpoint {
    Ipv4Address address{};
    std::uint16_t port = 0;
};

// "address:port" of a socket table; nothing when an IPv6 address has no IPv4 form (neither :: nor
// IPv4-mapped).
ManagedResult<std::optional<SocketEndpoint>> parse_linux_socket_endpoint(std::string_view text,
                                                                         bool ipv6);

struct SocketTableKind {
    bool tcp = false;
    bool ipv6 = false;
};

// Appends the entries of one of /proc/net/{tcp,tcp6,udp,udp6} to `out`.
ManagedResult<void> parse_linux_sockets(std::string_view text, SocketTableKind kind,
                                        std::vector<LinuxSocketEntry>& out);
// The same for some of the lines after such a table's header.
ManagedResult<void> parse_linux_socket_rows(std::string_view rows, SocketTableKind kind,
                                            std::vector<LinuxSocketEntry>& out);

// The interfaces that routes and neighbours may name, looked up by name and by index; for equal
// keys the interface added later wins. Holds the interfaces by reference: they outlive it.
class InterfaceLookup {
public:
    InterfaceLookup() = default;
    explicit InterfaceLookup(std::span<const ListedInterface> interfaces);

    void add(const ListedInterface& interface);

    // The interface of exactly that name, else of that name ignoring ASCII case.
    std::optional<std::uint32_t> index_of(std::string_view name) const;
    const ListedInterface* by_index(std::uint32_t index) const;

private:
    std::map<std::string, std::uint32_t, std::less<>> by_name_;
    std::map<std::string, std::uint32_t, std::less<>> by_lowered_name_;
    std::map<std::uint32_t, const ListedInterface*> by_index_;
};

// Appends the kept routes of /proc/net/route to `out`.
ManagedResult<void> parse_linux_routes(std::string_view text, const InterfaceLookup& interfaces,
                                       std::vector<RouteSample>& out);
// The same for some of the lines after its header.
ManagedResult<void> parse_linux_route_rows(std::string_view rows, const InterfaceLookup& interfaces,
                                           std::vector<RouteSample>& out);

// Appends the kept entries of /proc/net/arp to `out`; never fails.
void parse_linux_neighbors(std::string_view text, const InterfaceLookup& interfaces,
                           std::vector<NeighborSample>& out);
// The same for some of the lines after its header.
void parse_linux_neighbor_rows(std::string_view rows, const InterfaceLookup& interfaces,
                               std::vector<NeighborSample>& out);

} // namespace quarvel::agent::platform

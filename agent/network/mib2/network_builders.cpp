/*
 * Turns sampled host network state into MIB-II snapshot tables for IP, address translation, TCP
 * and UDP. Each builder opens a SnapshotTable::Writer on schemas.layout, binds a schema's named
 * columns through TableRows::named, adds one row per schema-encoded index, and builds; scalars are
 * found by name in a ScalarOids map. build_ip_section keys interfaces by index, filters
 * neighbours, writes the requested groups, and returns address memory that carries creation and
 * change times into the next call's `previous`. build_tcp_connections also counts the connections
 * that build_tcp_scalars takes as `established`.
 */
#include "agent/network/mib2/network_builders.hpp"

#include <array>
#include <set>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "agent/framework/table/table_rows.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::mib2 {
namespace {

using snmp::Value;
namespace iv = table::index_value;

bool is_multicast(const Ipv4Address& address) {
    return address[0] >= 224 && address[0] <= 239;
}

// Keeps the low 32 bits, so a count of 4294967301 (2^32 + 5) reads 5.
Value counter(std::uint64_t value) {
    return Value::counter32(static_cast<std::uint32_t>(value));
}

// Used for indexes, states, types and protocol numbers; values up to 2147483647 keep their number.
Value integer(std::uint32_t value) {
    return Value::integer(static_cast<std::int32_t>(value));
}

// ".0.0", the null object identifier of ipAddressPrefix and ipRouteInfo.
const snmp::Oid null_oid{0, 0};

struct ScalarValue {
    std::string_view name;
    Value value;
};

// Stops with a Schema error at the first name missing from `oids`, after the scalars before it
// have already been added to `out`.
ManagedResult<void> add_scalars(SnapshotTable::Writer& out, const ScalarOids& oids,
                                std::span<const ScalarValue> scalars) {
    for (const auto& scalar : scalars) {
        const auto oid = oids.find(scalar.name);
        if (oid == oids.end()) {
            return std::unexpected(
                ManagedObjectError::schema(fmt::format("missing scalar {}", scalar.name)));
        }
        out.add(oid->second, scalar.value);
    }
    return {};
}

// A table of `scalars` alone.
ManagedResult<SnapshotTable> scalar_table(const NetworkSchemas& schemas, const ScalarOids& oids,
                                          std::span<const ScalarValue> scalars) {
    // Shared by the TCP and UDP scalar builders. An error from add_scalars returns before the
    // writer is built.
    SnapshotTable::Writer out(schemas.layout);
    QUARVEL_TRY(add_scalars(out, oids, scalars));
    return std::move(out).build();
}

// One row of `schema` under the index `index`, its cells in the order `rows` was bound with.
ManagedResult<void> add_row(SnapshotTable::Writer& out, TableRows& rows,
                            const table::TableSchema& schema,
                            std::span<const table::IndexValue> index, std::span<Value> values) {
    // The index may fail to encode against the schema, which ends the row and the build. `values`
    // must match the columns `rows` was bound with, one for one. That is why each caller's
    // column-name array lists the names in the order of its values array.
    QUARVEL_TRY_ASSIGN(const auto suffix, schema.encode_index(index));
    rows.add(out, suffix, values);
    return {};
}

using InterfaceMap = std::map<std::uint32_t, const NetworkInterface*>;
// (ifIndex, address) -> neighbour.
using NeighborMap = std::map<std::pair<std::uint32_t, std::uint32_t>, const NeighborSample*>;

// An interface whose index reads below 1 as a signed 32-bit integer (0, or 2147483648 and above)
// is left out rather than refused. A repeated valid index fails with a registration conflict. The
// map holds pointers into `interfaces`, so it is usable only while that vector lives.
ManagedResult<InterfaceMap> interface_map(const std::vector<NetworkInterface>& interfaces) {
    InterfaceMap out;
    for (const auto& interface : interfaces) {
        if (static_cast<std::int32_t>(interface.index) < 1) {
            continue;
        }
        if (!out.emplace(interface.index, &interface).second) {
            return std::unexpected(ManagedObjectError::registration_conflict(
                fmt::format("duplicate native interface index {}", interface.index)));
        }
    }
    return out;
}

bool is_directed_broadcast(const NetworkInterface& interface, std::uint32_t address) {
    return std::ranges::any_of(interface.ipv4, [&](const NetworkIpv4Address& network) {
        return network.prefix_length <= 30 &&
               (to_u32(network.address) | ~mask_of(network.prefix_length)) == address;
    });
}

// The usable neighbours; of two entries for one address on one interface (a proxy entry beside a
// complete one) the first complete one stands.
NeighborMap neighbor_map(const std::vector<NeighborSample>& neighbors,
                         const InterfaceMap& interfaces) {
    // Drops neighbours on interfaces missing from the map, at directed-broadcast, all-zero,
    // all-ones or multicast addresses, and with a media type outside 2 to 4. Entries of types 4
    // then 2 keep the type-4 one; entries of types 2, 3, 4 in that order keep the type-3 one.
    NeighborMap out;
    for (const auto& neighbor : neighbors) {
        const auto interface = interfaces.find(neighbor.if_index);
        const auto address = to_u32(neighbor.address);
        if (interface == interfaces.end() || is_directed_broadcast(*interface->second, address) ||
            address == 0 || address == 0xffffffff || is_multicast(neighbor.address) ||
            neighbor.media_type < 2 || neighbor.media_type > 4) {
            continue;
        }
        const auto [held, added] = out.emplace(std::pair(neighbor.if_index, address), &neighbor);
        if (!added && held->second->media_type == 2 && neighbor.media_type != 2) {
            held->second = &neighbor;
        }
    }
    return out;
}

// Column names in the order of the values array built in insert_neighbors; the at table binds
// three names and ipNetToMediaTable four.
constexpr std::string_view at_columns[] = {"atifindex", "atphysaddress", "atnetaddress"};
constexpr std::string_view net_to_media_columns[] = {
    "ipnettomediaifindex", "ipnettomediaphysaddress", "ipnettomedianetaddress", "ipnettomediatype"};

// Writes the same filtered neighbours to whichever table `address_translation` selects. Both
// tables are indexed by ifIndex and IP address, and the map's (ifIndex, address) order decides the
// order in which rows are added.
ManagedResult<void> insert_neighbors(SnapshotTable::Writer& out, const table::TableSchema& schema,
                                     const NeighborMap& neighbors, bool address_translation) {
    QUARVEL_TRY_ASSIGN(
        auto rows, TableRows::named(out.layout(), schema,
                                    address_translation
                                        ? std::span<const std::string_view>(at_columns)
                                        : std::span<const std::string_view>(net_to_media_columns)));
    for (const auto& [key, neighbor] : neighbors) {
        const std::array<table::IndexValue, 2> index{
            iv::Integer{static_cast<std::int32_t>(key.first)}, iv::IpAddress{neighbor->address}};
        std::array values{integer(key.first), Value::octet_string(neighbor->physical_address),
                          Value::ip_address(neighbor->address), integer(neighbor->media_type)};
        QUARVEL_TRY(add_row(out, rows, schema, index, values));
    }
    return {};
}

// Forwarding reads 1 when on and 2 when off. Every counter is cut to its low 32 bits, and all the
// names must be present in `oids`.
ManagedResult<void> insert_ip_scalars(SnapshotTable::Writer& out, const ScalarOids& oids,
                                      const IpSample& sample) {
    const auto& c = sample.counters;
    const ScalarValue scalars[] = {
        {"ipForwarding", Value::integer(sample.forwarding ? 1 : 2)},
        {"ipDefaultTTL", Value::integer(sample.default_ttl)},
        {"ipInReceives", counter(c.in_receives)},
        {"ipInHdrErrors", counter(c.in_hdr_errors)},
        {"ipInAddrErrors", counter(c.in_addr_errors)},
        {"ipForwDatagrams", counter(c.forw_datagrams)},
        {"ipInUnknownProtos", counter(c.in_unknown_protos)},
        {"ipInDiscards", counter(c.in_discards)},
        {"ipInDelivers", counter(c.in_delivers)},
        {"ipOutRequests", counter(c.out_requests)},
        {"ipOutDiscards", counter(c.out_discards)},
        {"ipOutNoRoutes", counter(c.out_no_routes)},
        {"ipReasmTimeout", Value::integer(sample.reasm_timeout)},
        {"ipReasmReqds", counter(c.reasm_reqds)},
        {"ipReasmOKs", counter(c.reasm_oks)},
        {"ipReasmFails", counter(c.reasm_fails)},
        {"ipFragOKs", counter(c.frag_oks)},
        {"ipFragFails", counter(c.frag_fails)},
        {"ipFragCreates", counter(c.frag_creates)},
        {"ipRoutingDiscards", counter(c.routing_discards)},
    };
    return add_scalars(out, oids, scalars);
}

constexpr std::string_view ip_addr_columns[] = {"ipadentaddr", "ipadentifindex", "ipadentnetmask",
                                                "ipadentbcastaddr", "ipadentreasmmaxsize"};

ManagedResult<void> insert_ip_addr_table(SnapshotTable::Writer& out,
                                         const table::TableSchema& schema,
                                         const InterfaceMap& interfaces) {
    struct Chosen {
        const NetworkInterface* interface;
        const NetworkIpv4Address* network;
    };
    std::map<std::uint32_t, Chosen> rows;
    for (const auto& [index, interface] : interfaces) {
        for (const auto& network : interface->ipv4) {
            const auto address = to_u32(network.address);
            if (address == 0 || is_multicast(network.address) ||
                (network.status != 1 && network.status != 2)) {
                continue;
            }
            const auto [held, added] = rows.emplace(address, Chosen{interface, &network});
            const auto* standing = held->second.interface;
            if (!added && ((interface->up && !standing->up) ||
                           (interface->up == standing->up && index < standing->index))) {
                held->second = {interface, &network};
            }
        }
    }
    QUARVEL_TRY_ASSIGN(auto writer, TableRows::named(out.layout(), schema, ip_addr_columns));
    for (const auto& [address, chosen] : rows) {
        const auto& interface = *chosen.interface;
        const auto prefix = chosen.network->prefix_length;
        // The broadcast column reads 1 only for a broadcast-capable, non-point-to-point interface
        // with a prefix shorter than 31, since /31 and /32 networks have no broadcast address;
        // otherwise it reads 0. The reassembly size is fixed at 65535.
        const bool broadcast = interface.broadcast && !interface.point_to_point && prefix < 31;
        const std::array<table::IndexValue, 1> index{iv::IpAddress{from_u32(address)}};
        std::array values{Value::ip_address(from_u32(address)), integer(interface.index),
                          Value::ip_address(from_u32(mask_of(prefix))),
                          Value::integer(broadcast ? 1 : 0), Value::integer(65535)};
        QUARVEL_TRY(add_row(out, writer, schema, index, values));
    }
    return {};
}

// The precedence of an IpAddressStatusTC number: lower wins.
int status_precedence(std::uint32_t status) {
    switch (status) {
    case 1:
        return 0; // preferred
    case 2:
        return 1; // deprecated
    case 8:
        return 2; // optimistic
    case 6:
        return 3; // tentative
    case 4:
        return 4; // inaccessible
    case 5:
        return 5; // unknown
    case 7:
        return 6; // duplicate
    case 3:
        return 7; // invalid
    default:
        return 8;
    }
}

// The interface, origin and status held for one ipAddressTable key while candidates compete for
// it.
struct IpAddressCandidate {
    std::uint32_t if_index = 0;
    std::uint32_t origin = 0;
    std::uint32_t status = 0;
};

// The first candidate for a key is stored. A later one replaces it only with a better status rank
// or, at an equal rank, a lower ifIndex. So a held status-2 address (rank 1) gives way to a
// status-1 one (rank 0) on any interface.
void insert_address_candidate(std::map<IpAddressKey, IpAddressCandidate>& candidates,
                              IpAddressKey key, IpAddressCandidate candidate) {
    const auto [held, added] = candidates.emplace(std::move(key), candidate);
    if (added) {
        return;
    }
    const auto mine = status_precedence(candidate.status);
    const auto theirs = status_precedence(held->second.status);
    if (mine < theirs || (mine == theirs && candidate.if_index < held->second.if_index)) {
        held->second = candidate;
    }
}

std::map<IpAddressKey, IpAddressCandidate> address_candidates(const InterfaceMap& interfaces) {
    std::map<IpAddressKey, IpAddressCandidate> out;
    for (const auto& [index, interface] : interfaces) {
        for (const auto& network : interface->ipv4) {
            if (to_u32(network.address) == 0 || is_multicast(network.address)) {
                continue;
            }
            insert_address_candidate(
                out, {1, {network.address.begin(), network.address.end()}},
                {.if_index = index, .origin = network.origin, .status = network.status});
        }
        for (const auto& network : interface->ipv6) {
            const auto& a = network.address;
            if (std::ranges::all_of(a, [](auto octet) { return octet == 0; }) || a[0] == 0xff) {
                continue;
            }
            IpAddressKey key{2, {a.begin(), a.end()}};
            if (a[0] == 0xfe && (a[1] & 0x80) != 0) {
                key.type = 4;
                for (const int shift : {24, 16, 8, 0}) {
                    key.octets.push_back(static_cast<std::uint8_t>(index >> shift));
                }
            }
            insert_address_candidate(
                out, std::move(key),
                {.if_index = index, .origin = network.origin, .status = network.status});
        }
    }
    return out;
}

constexpr std::string_view ip_address_columns[] = {
    "ipaddressifindex",     "ipaddresstype",      "ipaddressprefix",
    "ipaddressorigin",      "ipaddressstatus",    "ipaddresscreated",
    "ipaddresslastchanged", "ipaddressrowstatus", "ipaddressstoragetype"};

// Each candidate becomes a row, in key order. With `previous`, a remembered key keeps its creation
// time and a new key is created at `now`. The change time moves to `now` unless ifIndex, origin
// and status all match the remembered state. For example, an address created at 100 whose status
// goes from 1 to 2 at now 300 reads created 100, changed 300. Without `previous`, both times keep
// IpAddressState's defaults. The returned memory holds only this build's keys, so an address
// missing once counts as created again when it returns.
ManagedResult<IpAddressMemory> insert_ip_address_table(SnapshotTable::Writer& out,
                                                       const table::TableSchema& schema,
                                                       const InterfaceMap& interfaces,
                                                       const IpAddressMemory* previous,
                                                       std::uint32_t now) {
    QUARVEL_TRY_ASSIGN(auto writer, TableRows::named(out.layout(), schema, ip_address_columns,
                                                     /*readable_only=*/true));
    IpAddressMemory memory;
    for (auto& [key, candidate] : address_candidates(interfaces)) {
        IpAddressState state{
            .if_index = candidate.if_index, .origin = candidate.origin, .status = candidate.status};
        if (previous != nullptr) {
            const auto remembered = previous->find(key);
            state.created = remembered == previous->end() ? now : remembered->second.created;
            const bool unchanged = remembered != previous->end() &&
                                   remembered->second.if_index == state.if_index &&
                                   remembered->second.origin == state.origin &&
                                   remembered->second.status == state.status;
            state.last_changed = unchanged ? remembered->second.last_changed : now;
        }
        const std::array<table::IndexValue, 2> index{
            iv::Integer{static_cast<std::int32_t>(key.type)}, iv::OctetString{key.octets}};
        // Besides the sampled fields, every row carries fixed values: type 1, the null prefix, row
        // status 1 and storage type 2.
        std::array values{integer(state.if_index),
                          Value::integer(1),
                          Value::object_identifier(null_oid),
                          integer(state.origin),
                          integer(state.status),
                          Value::time_ticks(state.created),
                          Value::time_ticks(state.last_changed),
                          Value::integer(1),
                          Value::integer(2)};
        QUARVEL_TRY(add_row(out, writer, schema, index, values));
        memory.emplace(key, state);
    }
    return memory;
}

// Whether `candidate` replaces `held` for the same masked destination.
bool route_wins(const RouteSample& candidate, const RouteSample& held) {
    const auto rank = [](const RouteSample& route) {
        return std::tuple(-static_cast<int>(route.prefix_length), route.metric.value_or(0xffffffff),
                          route.if_index, to_u32(route.next_hop));
    };
    return rank(candidate) < rank(held);
}

std::map<std::uint32_t, RouteSample> normalize_routes(const std::vector<RouteSample>& routes,
                                                      const InterfaceMap& interfaces) {
    std::map<std::uint32_t, RouteSample> out;
    for (const auto& route : routes) {
        if (route.prefix_length > 32 || !interfaces.contains(route.if_index) ||
            is_multicast(route.destination) || to_u32(route.destination) == 0xffffffff ||
            (route.route_type != 3 && route.route_type != 4)) {
            continue;
        }
        const auto destination = to_u32(route.destination) & mask_of(route.prefix_length);
        const auto [held, added] = out.emplace(destination, route);
        if (!added && route_wins(route, held->second)) {
            held->second = route;
        }
    }
    return out;
}

constexpr std::string_view ip_route_columns[] = {
    "iproutedest",    "iprouteifindex", "iproutemetric1", "iproutemetric2", "iproutemetric3",
    "iproutemetric4", "iproutenexthop", "iproutetype",    "iprouteproto",   "iprouteage",
    "iproutemask",    "iproutemetric5", "iprouteinfo"};

// Only the first metric comes from the sample, and only when it is present and at most 2147483647;
// otherwise it reads -1, as metrics 2 to 5 always do. The age is capped at 2147483647, and the
// info column is the null OID.
ManagedResult<void> insert_routes(SnapshotTable::Writer& out, const table::TableSchema& schema,
                                  const std::map<std::uint32_t, RouteSample>& routes) {
    QUARVEL_TRY_ASSIGN(auto writer, TableRows::named(out.layout(), schema, ip_route_columns));
    for (const auto& [destination, route] : routes) {
        const auto metric = route.metric && *route.metric <= 2147483647 ? integer(*route.metric)
                                                                        : Value::integer(-1);
        const std::array<table::IndexValue, 1> index{iv::IpAddress{from_u32(destination)}};
        std::array values{Value::ip_address(from_u32(destination)),
                          integer(route.if_index),
                          metric,
                          Value::integer(-1),
                          Value::integer(-1),
                          Value::integer(-1),
                          Value::ip_address(route.next_hop),
                          integer(route.route_type),
                          integer(route.protocol),
                          integer(std::min(route.age, std::uint32_t{2147483647})),
                          Value::ip_address(from_u32(mask_of(route.prefix_length))),
                          Value::integer(-1),
                          Value::object_identifier(null_oid)};
        QUARVEL_TRY(add_row(out, writer, schema, index, values));
    }
    return {};
}

} // namespace

// Interfaces are keyed first, so a repeated index fails the section before anything is written,
// and any later failing step also fails the whole section. `address_translation` adds the at
// table; `ip` adds the IP scalars, ipAddrTable, ipAddressTable, ipRouteTable and
// ipNetToMediaTable. Without `ip` the returned memory stays empty, so passing it back later as
// `previous` treats every address as new.
ManagedResult<IpSection> build_ip_section(const NetworkSchemas& schemas, bool address_translation,
                                          bool ip, const IpSample& sample,
                                          const IpAddressMemory* previous, std::uint32_t now) {
    QUARVEL_TRY_ASSIGN(const auto interfaces, interface_map(sample.interfaces));
    const auto neighbors = neighbor_map(sample.neighbors, interfaces);
    SnapshotTable::Writer out(schemas.layout);
    if (address_translation) {
        QUARVEL_TRY(insert_neighbors(out, schemas.at_table, neighbors, true));
    }
    IpSection section;
    if (ip) {
        QUARVEL_TRY(insert_ip_scalars(out, schemas.ip_scalars, sample));
        QUARVEL_TRY(insert_ip_addr_table(out, schemas.ip_addr_table, interfaces));
        QUARVEL_TRY_ASSIGN(section.memory, insert_ip_address_table(out, schemas.ip_address_table,
                                                                   interfaces, previous, now));
        QUARVEL_TRY(insert_routes(out, schemas.ip_route_table,
                                  normalize_routes(sample.routes, interfaces)));
        QUARVEL_TRY(insert_neighbors(out, schemas.ip_net_to_media_table, neighbors, false));
    }
    QUARVEL_TRY_ASSIGN(section.instances, std::move(out).build());
    return section;
}

// Skips connections with a state outside 1 to 11 or a multicast address at either end. Keying by
// both endpoints gives each connection one row, in key order.
ManagedResult<TcpConnections> build_tcp_connections(const NetworkSchemas& schemas,
                                                    std::span<const LinuxSocketEntry> entries) {
    // (local address, local port, remote address, remote port) -> state; the last line stands.
    std::map<std::tuple<std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t>, std::uint32_t>
        connections;
    for (const auto& entry : entries) {
        if (entry.state < 1 || entry.state > 11 || is_multicast(entry.local_address) ||
            is_multicast(entry.remote_address)) {
            continue;
        }
        connections.insert_or_assign(std::tuple(to_u32(entry.local_address), entry.local_port,
                                                to_u32(entry.remote_address), entry.remote_port),
                                     entry.state);
    }
    // Counted over the deduplicated map, so a connection listed twice counts once. Only states 5
    // and 8 count, and the total is capped at 4294967295 so that it fits the scalar.
    const auto established = std::ranges::count_if(
        connections, [](const auto& row) { return row.second == 5 || row.second == 8; });

    SnapshotTable::Writer out(schemas.layout);
    static constexpr std::string_view columns[] = {"tcpconnstate", "tcpconnlocaladdress",
                                                   "tcpconnlocalport", "tcpconnremaddress",
                                                   "tcpconnremport"};
    QUARVEL_TRY_ASSIGN(auto rows, TableRows::named(out.layout(), schemas.tcp_conn_table, columns));
    // Reserves room for every row before adding; the map holds exactly the rows written.
    rows.reserve(out, connections.size());
    for (const auto& [key, state] : connections) {
        const auto& [local, local_port, remote, remote_port] = key;
        const std::array<table::IndexValue, 4> index{
            iv::IpAddress{from_u32(local)}, iv::Integer{local_port},
            iv::IpAddress{from_u32(remote)}, iv::Integer{remote_port}};
        std::array values{integer(state), Value::ip_address(from_u32(local)),
                          Value::integer(local_port), Value::ip_address(from_u32(remote)),
                          Value::integer(remote_port)};
        QUARVEL_TRY(add_row(out, rows, schemas.tcp_conn_table, index, values));
    }
    QUARVEL_TRY_ASSIGN(auto table, std::move(out).build());
    return TcpConnections{
        .rows = std::move(table),
        .established = static_cast<std::uint32_t>(std::min<std::int64_t>(established, 4294967295))};
}

// `established` is the count returned by build_tcp_connections, served as tcpCurrEstab. The other
// counters are cut to 32 bits.
ManagedResult<SnapshotTable> build_tcp_scalars(const NetworkSchemas& schemas,
                                               const TcpSample& sample, std::uint32_t established) {
    const ScalarValue scalars[] = {
        {"tcpRtoAlgorithm", Value::integer(sample.rto_algorithm)},
        {"tcpRtoMin", Value::integer(sample.rto_min)},
        {"tcpRtoMax", Value::integer(sample.rto_max)},
        {"tcpMaxConn", Value::integer(sample.max_conn)},
        {"tcpActiveOpens", counter(sample.active_opens)},
        {"tcpPassiveOpens", counter(sample.passive_opens)},
        {"tcpAttemptFails", counter(sample.attempt_fails)},
        {"tcpEstabResets", counter(sample.estab_resets)},
        {"tcpCurrEstab", Value::gauge32(established)},
        {"tcpInSegs", counter(sample.in_segs)},
        {"tcpOutSegs", counter(sample.out_segs)},
        {"tcpRetransSegs", counter(sample.retrans_segs)},
        {"tcpInErrs", counter(sample.in_errs)},
        {"tcpOutRsts", counter(sample.out_rsts)},
    };
    return scalar_table(schemas, schemas.tcp_scalars, scalars);
}

// A set drops repeated address-and-port pairs and keeps them ordered, and multicast local
// addresses are left out. Each remaining pair becomes a row indexed by address, then port.
ManagedResult<SnapshotTable> build_udp_endpoints(const NetworkSchemas& schemas,
                                                 std::span<const UdpEndpointSample> entries) {
    std::set<std::pair<std::uint32_t, std::uint16_t>> endpoints;
    for (const auto& endpoint : entries) {
        if (!is_multicast(endpoint.address)) {
            endpoints.emplace(to_u32(endpoint.address), endpoint.port);
        }
    }
    SnapshotTable::Writer out(schemas.layout);
    static constexpr std::string_view columns[] = {"udplocaladdress", "udplocalport"};
    QUARVEL_TRY_ASSIGN(auto rows, TableRows::named(out.layout(), schemas.udp_table, columns));
    for (const auto& [address, port] : endpoints) {
        const std::array<table::IndexValue, 2> index{iv::IpAddress{from_u32(address)},
                                                     iv::Integer{port}};
        std::array values{Value::ip_address(from_u32(address)), Value::integer(port)};
        QUARVEL_TRY(add_row(out, rows, schemas.udp_table, index, values));
    }
    return std::move(out).build();
}

// Each UDP counter is cut to its low 32 bits, and all four names must be present in udp_scalars.
ManagedResult<SnapshotTable> build_udp_scalars(const NetworkSchemas& schemas,
                                               const UdpSample& sample) {
    const ScalarValue scalars[] = {
        {"udpInDatagrams", counter(sample.in_datagrams)},
        {"udpNoPorts", counter(sample.no_ports)},
        {"udpInErrors", counter(sample.in_errors)},
        {"udpOutDatagrams", counter(sample.out_datagrams)},
    };
    return scalar_table(schemas, schemas.udp_scalars, scalars);
}

} // namespace quarvel::agent::mib2

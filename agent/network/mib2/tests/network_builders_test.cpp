/*
 * Tests the network builders section by section against the test MIB set: the ip section's
 * atTable, ipAddrTable, ipRouteTable, ipNetToMediaTable and ipAddressTable, and the tcp and udp
 * tables and scalars. Samples are made by small helpers, built through build_ip or the tcp and udp
 * builders, and checked by looking up single instance OIDs or by counting instances under an entry
 * prefix. The schemas are created once and shared, with the layout of a group that serves all four
 * sections.
 */
#include <gtest/gtest.h>

#include "agent/framework/builtin.hpp"
#include "agent/framework/table/tests/mibs.hpp"
#include "agent/network/mib2/network_builders.hpp"

namespace quarvel::agent::mib2 {
namespace {

using snmp::Oid;
using snmp::Value;

// The schemas, with the layout of the group serving every section.
const NetworkSchemas& schemas() {
    // The function-local static creates the schemas once for the whole test binary; a creation
    // failure is reported as a test failure, and the layout is then set from the builtin
    // descriptor that covers at, ip, tcp and udp, so each builder writes with the full group's
    // layout.
    static const auto created = [] {
        auto schemas = NetworkSchemas::create(testing::loaded_mibs());
        EXPECT_TRUE(schemas) << schemas.error().to_string();
        using builtin::BuiltinGroup;
        schemas->layout = *resolve_layout(
            testing::loaded_mibs(),
            builtin::descriptor("mib2-network", {BuiltinGroup::At, BuiltinGroup::Ip,
                                                 BuiltinGroup::Tcp, BuiltinGroup::Udp}));
        return schemas;
    }();
    return *created;
}

// Group and entry prefixes under mib-2: ip is arc 4, the atTable entry 3.1.1, ipAddrEntry 4.20.1,
// and so on; instance OIDs in the tests append a column number and the encoded index to these.
const Oid ip{1, 3, 6, 1, 2, 1, 4};
const Oid at_entry{1, 3, 6, 1, 2, 1, 3, 1, 1};
const Oid ip_ad_ent{1, 3, 6, 1, 2, 1, 4, 20, 1};
const Oid ip_route_entry{1, 3, 6, 1, 2, 1, 4, 21, 1};
const Oid ip_net_to_media_entry{1, 3, 6, 1, 2, 1, 4, 22, 1};
const Oid ip_address_entry{1, 3, 6, 1, 2, 1, 4, 34, 1};
const Oid tcp{1, 3, 6, 1, 2, 1, 6};
const Oid udp{1, 3, 6, 1, 2, 1, 7};

// An empty result means there is no instance at that OID, which the tests use to show that a row
// was not produced.
std::optional<Value> value_of(const SnapshotTable& instances, const Oid& oid) {
    const auto* found = instances.find(oid);
    return found != nullptr ? std::optional(*found) : std::nullopt;
}

// How many instances lie under `prefix`.
std::size_t count_under(const SnapshotTable& instances, const Oid& prefix) {
    return static_cast<std::size_t>(std::ranges::count_if(instances.oids(), [&](const Oid& oid) {
        return oid.arcs().size() >= prefix.arcs().size() &&
               std::ranges::equal(oid.arcs().first(prefix.arcs().size()), prefix.arcs());
    }));
}

// Every helper interface is broadcast-capable and named after its index, such as if2, so tests
// vary only the index, the state and the addresses.
NetworkInterface interface(std::uint32_t index, bool up, std::vector<NetworkIpv4Address> ipv4,
                           std::vector<NetworkIpv6Address> ipv6 = {}) {
    NetworkInterface out;
    out.name = "if" + std::to_string(index);
    out.index = index;
    out.up = up;
    out.broadcast = true;
    out.ipv4 = std::move(ipv4);
    out.ipv6 = std::move(ipv6);
    return out;
}

// Origin is always 1 here; tests pass a status to make an address tentative or inaccessible, as
// the change-time and skipped-address tests do.
NetworkIpv4Address v4(Ipv4Address address, std::uint8_t prefix, std::uint32_t status = 1) {
    return {.address = address, .origin = 1, .status = status, .prefix_length = prefix};
}

// Builds the ip section with atTable and ip both on by default, no previous address memory and
// time 0; a failed build is reported and an empty section is returned, so the test still runs its
// checks.
IpSection build_ip(const IpSample& sample, bool at = true, bool ip_on = true,
                   const IpAddressMemory* previous = nullptr, std::uint32_t now = 0) {
    auto built = build_ip_section(schemas(), at, ip_on, sample, previous, now);
    EXPECT_TRUE(built) << built.error().to_string();
    return built ? std::move(*built) : IpSection{};
}

TEST(NetworkBuilders, EmptySamplesGiveTheScalarsOnly) {
    IpSample ip_sample;
    ip_sample.default_ttl = 64;
    const auto ip_section = build_ip(ip_sample);
    // Twenty is exactly the ip scalar count, so an empty sample gives no table rows; ipForwarding
    // is 2 because forwarding defaults to false.
    EXPECT_EQ(ip_section.instances.size(), 20U);
    EXPECT_EQ(value_of(ip_section.instances, ip.appended({1, 0})), Value::integer(2));
    EXPECT_EQ(value_of(ip_section.instances, ip.appended({2, 0})), Value::integer(64));
    EXPECT_TRUE(ip_section.memory.empty());

    const auto connections = build_tcp_connections(schemas(), {});
    ASSERT_TRUE(connections);
    EXPECT_EQ(connections->rows.size(), 0U);
    EXPECT_EQ(connections->established, 0U);
    const auto tcp_scalars = build_tcp_scalars(schemas(), TcpSample{}, 0);
    ASSERT_TRUE(tcp_scalars);
    EXPECT_EQ(tcp_scalars->size(), 14U);
    EXPECT_EQ(value_of(*tcp_scalars, tcp.appended({9, 0})), Value::gauge32(0));
    // tcp arc 4 is tcpMaxConn, served as the default -1; arc 9 is tcpCurrEstab, which is the
    // established count passed in, here 0.
    EXPECT_EQ(value_of(*tcp_scalars, tcp.appended({4, 0})), Value::integer(-1));
    const auto endpoints = build_udp_endpoints(schemas(), {});
    ASSERT_TRUE(endpoints);
    EXPECT_EQ(endpoints->size(), 0U);
    const auto udp_scalars = build_udp_scalars(schemas(), UdpSample{});
    ASSERT_TRUE(udp_scalars);
    EXPECT_EQ(udp_scalars->size(), 4U);
}

TEST(NetworkBuilders, AddressTranslationAloneGivesAtTableOnly) {
    IpSample sample;
    sample.interfaces = {interface(2, true, {v4({10, 0, 0, 5}, 24)})};
    sample.neighbors = {
        {.physical_address = {1, 2}, .if_index = 2, .address = {10, 0, 0, 1}, .media_type = 3}};
    const auto section = build_ip(sample, true, false);
    // Three instances are the three atTable columns of the one neighbour; with ip off there are no
    // ip scalars and no ip tables.
    EXPECT_EQ(section.instances.size(), 3U);
    // atNetAddress, a NetworkAddress, is indexed as the kind of address (1) and its octets.
    EXPECT_EQ(value_of(section.instances, at_entry.appended({2, 2, 1, 10, 0, 0, 1})),
              Value::octet_string(snmp::Bytes{1, 2}));
    EXPECT_EQ(value_of(section.instances, at_entry.appended({3, 2, 1, 10, 0, 0, 1})),
              Value::ip_address({10, 0, 0, 1}));
    EXPECT_TRUE(section.memory.empty());
}

struct AddrChoiceCase {
    const char* name;
    bool first_up;
    std::uint32_t first_index;
    bool second_up;
    std::uint32_t second_index;
    std::int32_t expected_if_index;
};

// One address on two interfaces gives a single ipAddrTable row: an up interface beats a down one,
// and between two in the same state the lower index wins, whatever their order in the sample.
TEST(NetworkBuilders, IpAddrTableChoosesOneInterfacePerAddress) {
    const AddrChoiceCase cases[] = {
        {"up one wins", false, 2, true, 3, 3},
        {"up one stays", true, 2, false, 3, 2},
        {"both up: lower index", true, 3, true, 2, 2},
        {"both down: lower index", false, 3, false, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IpSample sample;
        sample.interfaces = {interface(c.first_index, c.first_up, {v4({10, 0, 0, 1}, 8)}),
                             interface(c.second_index, c.second_up, {v4({10, 0, 0, 1}, 8)})};
        const auto section = build_ip(sample);
        // Arc 2 is ipAdEntIfIndex, indexed by the four address octets.
        EXPECT_EQ(value_of(section.instances, ip_ad_ent.appended({2, 10, 0, 0, 1})),
                  Value::integer(c.expected_if_index));
    }
}

TEST(NetworkBuilders, IpAddrTableColumnsAndSkippedAddresses) {
    IpSample sample;
    auto ptp = interface(4, true, {v4({192, 168, 9, 1}, 24)});
    ptp.point_to_point = true;
    sample.interfaces = {interface(2, true, {v4({10, 1, 2, 3}, 16), v4({10, 9, 9, 9}, 31)}),
                         interface(3, false, {v4({172, 16, 0, 1}, 12, 4)}), ptp};
    const auto section = build_ip(sample);
    const auto& in = section.instances;
    EXPECT_EQ(value_of(in, ip_ad_ent.appended({3, 10, 1, 2, 3})),
              Value::ip_address({255, 255, 0, 0}));
    EXPECT_EQ(value_of(in, ip_ad_ent.appended({4, 10, 1, 2, 3})), Value::integer(1));
    EXPECT_EQ(value_of(in, ip_ad_ent.appended({4, 10, 9, 9, 9})), Value::integer(0));
    EXPECT_EQ(value_of(in, ip_ad_ent.appended({4, 192, 168, 9, 1})), Value::integer(0));
    EXPECT_EQ(value_of(in, ip_ad_ent.appended({5, 10, 1, 2, 3})), Value::integer(65535));
    // Inaccessible on a down interface: no ipAddrTable row, an ipAddressTable row with status 4.
    EXPECT_EQ(value_of(in, ip_ad_ent.appended({1, 172, 16, 0, 1})), std::nullopt);
    EXPECT_EQ(value_of(in, ip_address_entry.appended({7, 1, 4, 172, 16, 0, 1})), Value::integer(4));
}

TEST(NetworkBuilders, IpAddressTableKeysAndPrecedence) {
    const std::array<std::uint8_t, 16> global{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                              0,    0,    0,    0,    0, 0, 0, 1};
    const std::array<std::uint8_t, 16> link_local{0xfe, 0x80, 0, 0, 0, 0, 0, 0,
                                                  0,    0,    0, 0, 0, 0, 0, 1};
    const std::array<std::uint8_t, 16> site_local{0xfe, 0xc0, 0, 0, 0, 0, 0, 0,
                                                  0,    0,    0, 0, 0, 0, 0, 1};
    IpSample sample;
    sample.interfaces = {
        interface(2, true, {},
                  {{.address = global, .origin = 2, .status = 2},
                   {.address = link_local, .origin = 5, .status = 1}}),
        interface(3, true, {},
                  {{.address = global, .origin = 2, .status = 1},
                   {.address = link_local, .origin = 5, .status = 1},
                   {.address = site_local, .origin = 1, .status = 1},
                   {.address = {0xff, 0x02}, .origin = 1, .status = 1},
                   {.address = {}, .origin = 1, .status = 1}}),
    };
    // The global address sits on both interfaces and the memory keeps it once, with interface 3;
    // each link-local address is kept per interface under a zoned key, the site-local one is kept
    // as zoned too, and the other two addresses give no entry, which leaves four.
    const auto section = build_ip(sample);
    const auto key = [](std::uint32_t type, std::span<const std::uint8_t> octets,
                        std::optional<std::uint32_t> zone = {}) {
        // A memory key is the address type with the octets, plus, when a zone is given, four more
        // octets carrying the zone in the last one; zone 2, for example, appends 0, 0, 0, 2.
        IpAddressKey out{type, {octets.begin(), octets.end()}};
        if (zone) {
            out.octets.insert(out.octets.end(), {0, 0, 0, static_cast<std::uint8_t>(*zone)});
        }
        return out;
    };
    ASSERT_EQ(section.memory.size(), 4U);
    EXPECT_EQ(section.memory.at(key(2, global)).if_index, 3U);
    EXPECT_TRUE(section.memory.contains(key(4, link_local, 2)));
    EXPECT_TRUE(section.memory.contains(key(4, link_local, 3)));
    EXPECT_TRUE(section.memory.contains(key(4, site_local, 3)));
    // Row OID: column 3 (ipAddressIfIndex), type 4, length 20 (16 address octets and 4 zone
    // octets), then the octets; the link-local row zoned to interface 2 must report index 2.
    auto row = ip_address_entry.appended({3, 4, 20});
    for (const auto octet : link_local) {
        row.push_back(octet);
    }
    row.append(std::vector<std::uint32_t>{0, 0, 0, 2});
    EXPECT_EQ(value_of(section.instances, row), Value::integer(2));
}

// Without previous memory the address's created time is 0, although now is 500; a later build
// keeps created and last-changed for an unchanged address, stamps a newly added one with that
// build's now, and a status change moves only last-changed.
TEST(NetworkBuilders, IpAddressChangeTimesAcrossBuilds) {
    IpSample sample;
    sample.interfaces = {interface(2, true, {v4({10, 0, 0, 1}, 8, 6)})};
    const Oid created = ip_address_entry.appended({8, 1, 4, 10, 0, 0, 1});
    const Oid last_changed = ip_address_entry.appended({9, 1, 4, 10, 0, 0, 1});
    const Oid added_created = ip_address_entry.appended({8, 1, 4, 10, 0, 0, 2});

    const auto first = build_ip(sample, true, true, nullptr, 500);
    EXPECT_EQ(value_of(first.instances, created), Value::time_ticks(0));

    sample.interfaces[0].ipv4.push_back(v4({10, 0, 0, 2}, 8));
    const auto second = build_ip(sample, true, true, &first.memory, 700);
    EXPECT_EQ(value_of(second.instances, created), Value::time_ticks(0));
    EXPECT_EQ(value_of(second.instances, last_changed), Value::time_ticks(0));
    EXPECT_EQ(value_of(second.instances, added_created), Value::time_ticks(700));

    sample.interfaces[0].ipv4[0].status = 1; // tentative -> preferred
    const auto third = build_ip(sample, true, true, &second.memory, 900);
    EXPECT_EQ(value_of(third.instances, created), Value::time_ticks(0));
    EXPECT_EQ(value_of(third.instances, last_changed), Value::time_ticks(900));
    EXPECT_EQ(value_of(third.instances, added_created), Value::time_ticks(700));
}

// Route type 3 and protocol 2 are fixed; the default interface 2 is the one interface every route
// case provides.
RouteSample route(Ipv4Address destination, std::uint8_t prefix, std::optional<std::uint32_t> metric,
                  std::uint32_t if_index = 2, Ipv4Address next_hop = {}) {
    return {.metric = metric,
            .destination = destination,
            .if_index = if_index,
            .next_hop = next_hop,
            .route_type = 3,
            .protocol = 2,
            .age = 0,
            .prefix_length = prefix};
}

struct RouteCase {
    const char* name;
    std::vector<RouteSample> routes;
    Ipv4Address destination;
    std::optional<Value> metric1; // none: no row
    std::optional<Value> mask;
};

TEST(NetworkBuilders, RoutesOnePerMaskedDestination) {
    const RouteCase cases[] = {
        {"lower metric wins",
         {route({10, 1, 0, 0}, 16, 100), route({10, 1, 2, 3}, 16, 50)},
         {10, 1, 0, 0},
         Value::integer(50),
         Value::ip_address({255, 255, 0, 0})},
        {"longer prefix wins",
         {route({10, 0, 0, 0}, 16, 1), route({10, 0, 0, 0}, 8, 0)},
         {10, 0, 0, 0},
         Value::integer(1),
         Value::ip_address({255, 255, 0, 0})},
        {"absent metric loses",
         {route({10, 0, 0, 0}, 8, {}), route({10, 0, 0, 0}, 8, 7)},
         {10, 0, 0, 0},
         Value::integer(7),
         Value::ip_address({255, 0, 0, 0})},
        {"huge metric is -1",
         {route({10, 0, 0, 0}, 8, 3000000000U)},
         {10, 0, 0, 0},
         Value::integer(-1),
         Value::ip_address({255, 0, 0, 0})},
        {"default route",
         {route({0, 0, 0, 0}, 0, 0)},
         {0, 0, 0, 0},
         Value::integer(0),
         Value::ip_address({0, 0, 0, 0})},
        {"unknown interface dropped", {route({10, 0, 0, 0}, 8, 0, 9)}, {10, 0, 0, 0}, {}, {}},
        {"multicast dropped", {route({224, 0, 0, 0}, 4, 0)}, {224, 0, 0, 0}, {}, {}},
        {"limited broadcast dropped",
         {route({255, 255, 255, 255}, 32, 0)},
         {255, 255, 255, 255},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IpSample sample;
        sample.interfaces = {interface(2, true, {v4({10, 0, 0, 1}, 8)})};
        sample.routes = c.routes;
        const auto section = build_ip(sample);
        const auto dest = [&](std::uint32_t column) {
            return ip_route_entry.appended(
                {column, c.destination[0], c.destination[1], c.destination[2], c.destination[3]});
        };
        // Arc 3 is ipRouteMetric1 and arc 11 ipRouteMask; a kept route gives all 13 columns and a
        // dropped one none.
        EXPECT_EQ(value_of(section.instances, dest(3)), c.metric1);
        EXPECT_EQ(value_of(section.instances, dest(11)), c.mask);
        EXPECT_EQ(count_under(section.instances, ip_route_entry), c.metric1 ? 13U : 0U);
    }
}

struct NeighborCase {
    const char* name;
    std::uint8_t prefix;
    std::vector<NeighborSample> neighbors;
    std::optional<Value> type; // ipNetToMediaType of 192.168.1.255, none: no row
};

NeighborSample neighbor(std::uint32_t media_type, snmp::Bytes mac = {},
                        Ipv4Address address = {192, 168, 1, 255}) {
    return {.physical_address = std::move(mac),
            .if_index = 2,
            .address = address,
            .media_type = media_type};
}

TEST(NetworkBuilders, NeighborFilters) {
    const NeighborCase cases[] = {
        {"directed broadcast of a /24", 24, {neighbor(3)}, {}},
        {"not a broadcast under /32", 32, {neighbor(3)}, Value::integer(3)},
        {"not a broadcast under /31", 31, {neighbor(4)}, Value::integer(4)},
        {"bad media type", 32, {neighbor(1)}, {}},
        {"proxy beside complete: first complete",
         32,
         {neighbor(3, {1}), neighbor(4, {2})},
         Value::integer(3)},
        {"incomplete then complete", 32, {neighbor(2), neighbor(4, {2})}, Value::integer(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IpSample sample;
        sample.interfaces = {interface(2, true, {v4({192, 168, 1, 10}, c.prefix)})};
        sample.neighbors = c.neighbors;
        sample.neighbors.push_back(neighbor(3, {}, {224, 0, 0, 1}));
        sample.neighbors.push_back(neighbor(3, {}, {0, 0, 0, 0}));
        const auto section = build_ip(sample);
        EXPECT_EQ(
            value_of(section.instances, ip_net_to_media_entry.appended({4, 2, 192, 168, 1, 255})),
            c.type);
        EXPECT_EQ(count_under(section.instances, ip_net_to_media_entry), c.type ? 4U : 0U);
    }
}

// Two interfaces with the same index fail the whole ip build with a registration conflict.
TEST(NetworkBuilders, DuplicateInterfaceIndexFailsTheSection) {
    IpSample sample;
    sample.interfaces = {interface(2, true, {}), interface(2, false, {})};
    const auto built = build_ip_section(schemas(), true, true, sample, nullptr, 0);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind(), ManagedObjectError::Kind::RegistrationConflict);
}

// Connections sharing local and remote address and port keep the last entry, so the two port-1000
// entries give one row with state 8.
TEST(NetworkBuilders, TcpConnectionsOnePerKeyLastStands) {
    TcpSample sample;
    const auto entry = [](std::uint32_t state, std::uint16_t local_port, Ipv4Address remote) {
        return LinuxSocketEntry{.state = state,
                                .local_address = {127, 0, 0, 1},
                                .remote_address = remote,
                                .local_port = local_port,
                                .remote_port = 80};
    };
    sample.connections = {entry(5, 1000, {127, 0, 0, 2}), entry(8, 1000, {127, 0, 0, 2}),
                          entry(5, 1001, {127, 0, 0, 2}), entry(12, 1002, {127, 0, 0, 2}),
                          entry(5, 1003, {224, 0, 0, 1}), entry(2, 22, {0, 0, 0, 0})};
    const auto built = build_tcp_connections(schemas(), sample.connections);
    ASSERT_TRUE(built) << built.error().to_string();
    // Six entries give three rows of five columns: the repeated port-1000 key counts once and two
    // of the other entries give no row.
    EXPECT_EQ(built->rows.size(), 3U * 5);
    // tcp arc 13.1.1 is tcpConnState, followed by the index: local address, local port, remote
    // address, remote port.
    EXPECT_EQ(value_of(built->rows, tcp.appended({13, 1, 1, 127, 0, 0, 1, 1000, 127, 0, 0, 2, 80})),
              Value::integer(8));
    // tcpCurrEstab counts established and closeWait.
    EXPECT_EQ(built->established, 2U);
}

TEST(NetworkBuilders, UdpEndpointsOnePerAddressAndPort) {
    UdpSample sample;
    sample.endpoints = {
        {{0, 0, 0, 0}, 53}, {{0, 0, 0, 0}, 53}, {{127, 0, 0, 1}, 5353}, {{239, 1, 1, 1}, 5000}};
    // 2^32 + 3 checks that udpNoPorts keeps only the low 32 bits when served as a Counter32,
    // giving 3.
    sample.no_ports = 4294967296U + 3;
    const auto built = build_udp_endpoints(schemas(), sample.endpoints);
    ASSERT_TRUE(built) << built.error().to_string();
    EXPECT_EQ(built->size(), 2U * 2);
    EXPECT_EQ(value_of(*built, udp.appended({5, 1, 2, 127, 0, 0, 1, 5353})), Value::integer(5353));
    const auto scalars = build_udp_scalars(schemas(), sample);
    ASSERT_TRUE(scalars) << scalars.error().to_string();
    EXPECT_EQ(value_of(*scalars, udp.appended({2, 0})), Value::counter32(3));
}

} // namespace
} // namespace quarvel::agent::mib2

/*
 * Tests the parsers for the text tables under /proc/net, using strings built in place. The tests
 * cover the UTF-8 check, the snmp pairs of header and value lines, hex socket endpoints and socket
 * lines, the route table and the ARP neighbor table. Route and neighbor lines name an interface,
 * which is resolved through an InterfaceLookup over interfaces(), so these tests also fix the
 * rules for matching names. Failures that the tests check report Kind::ResourceUnavailable. A line
 * that a parser cannot use but need not reject is skipped and adds nothing to the output vector.
 */
#include <gtest/gtest.h>

#include "agent/platform/proc_net_parsers.hpp"
#include "agent/platform/proc_net_text.hpp"

namespace quarvel::agent::platform {
namespace {

using Kind = ManagedObjectError::Kind;

// Builds one protocol's pair of lines under the prefix Ip: the field names, then the values in the
// same order.
std::string snmp_text(std::string_view ip_header, std::string_view ip_values) {
    return "Ip: " + std::string(ip_header) + "\nIp: " + std::string(ip_values) + "\n";
}

// forwarding and default_ttl are compared only when ok is set.
struct SnmpCase {
    const char* name;
    std::string text;
    bool ok;
    std::int64_t forwarding; // meaningful when ok
    std::int64_t default_ttl;
};

// Octets are checked eight at a time while they are ASCII: what is not UTF-8 is found wherever
// it stands in or after such a run.
TEST(ProcNetText, Utf8Checks) {
    struct Utf8Case {
        std::string text;
        bool utf8;
    };
    // The lengths sit around the eight-octet step. A valid two-octet sequence appears inside and
    // before ASCII runs. A bad 0xff octet appears at the 9th octet, at the 16th octet and at the
    // very start. A lead octet 0xc3 is cut off after 16 ASCII octets and must still be rejected.
    const Utf8Case cases[] = {
        {"", true},
        {"0123456789abcdefXYZ", true},
        {"01234567\xc3\xa9x", true},
        {"0123\xc3\xa9"
         "0123456789",
         true},
        {"01234567\xff", false},
        {"0123456789abcde\xff", false},
        {"\xff"
         "0123456789abcdef",
         false},
        {"0123456789abcdef\xc3", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_utf8(c.text), c.utf8) << c.text;
    }
}

TEST(ParseLinuxSnmp, HeaderAndValueLines) {
    // A value line must hold exactly as many values as its header has names, and each value must
    // be a signed decimal that fits in 64 bits. 9223372036854775808 is one past the largest int64,
    // so it fails, and a sign alone fails as well. A header left without values, followed by other
    // protocols' lines, does not stop a later Ip pair from being read. CRLF endings are accepted,
    // and a line that is not UTF-8 anywhere in the text fails the whole table.
    const SnmpCase cases[] = {
        {"plain", snmp_text("Forwarding DefaultTTL", "2 64"), true, 2, 64},
        {"crlf", "Ip: Forwarding DefaultTTL\r\nIp: 1 300\r\n", true, 1, 300},
        {"signs", snmp_text("Forwarding DefaultTTL", "+1 -1"), true, 1, -1},
        {"other protocol between",
         "Ip: Forwarding\nTcp: RtoMin\nTcp: 200\nIp: Forwarding DefaultTTL\nIp: 1 9\n", true, 1, 9},
        {"fewer values", snmp_text("Forwarding DefaultTTL InReceives", "1 2"), false, 0, 0},
        {"more values", snmp_text("Forwarding", "1 2"), false, 0, 0},
        {"non numeric", snmp_text("Forwarding DefaultTTL", "1 x"), false, 0, 0},
        {"out of range", snmp_text("Forwarding DefaultTTL", "1 9223372036854775808"), false, 0, 0},
        {"not utf-8", snmp_text("Forwarding DefaultTTL", "1 2") + "\xff\n", false, 0, 0},
        {"sign alone", snmp_text("Forwarding DefaultTTL", "1 -"), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = parse_linux_snmp(c.text);
        ASSERT_EQ(table.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(table.error().kind(), Kind::ResourceUnavailable);
            continue;
        }
        // protocol_value returns unsigned 64-bit values, so the -1 of the signs case compares as
        // its two's complement.
        EXPECT_EQ(protocol_value(*table, "Ip", "Forwarding"),
                  static_cast<std::uint64_t>(c.forwarding));
        EXPECT_EQ(protocol_value(*table, "Ip", "DefaultTTL"),
                  static_cast<std::uint64_t>(c.default_ttl));
    }
}

// protocol_value reads an absent field, or an absent protocol such as Udp, as zero, and gives back
// -3 converted to unsigned. bounded_value instead returns its fallback when the field is absent or
// its value lies out of range: both the too-large 2147483648 and the negative -3 fall back.
TEST(ParseLinuxSnmp, AbsentFieldsReadZeroAndBoundedFieldsFallBack) {
    const auto table = parse_linux_snmp(snmp_text("DefaultTTL ReasmTimeout", "2147483648 -3"));
    ASSERT_TRUE(table);
    EXPECT_EQ(protocol_value(*table, "Ip", "RoutingDiscards"), 0U);
    EXPECT_EQ(protocol_value(*table, "Udp", "NoPorts"), 0U);
    EXPECT_EQ(protocol_value(*table, "Ip", "ReasmTimeout"), static_cast<std::uint64_t>(-3));
    const auto& ip = table->at("Ip");
    EXPECT_EQ(bounded_value(ip, "DefaultTTL", 64), 64);
    EXPECT_EQ(bounded_value(ip, "ReasmTimeout", 0), 0);
    EXPECT_EQ(bounded_value(ip, "Absent", 7), 7);
    // A header with no value line yields an empty table, not a failure.
    EXPECT_TRUE(parse_linux_snmp("Ip: Forwarding\n")->empty());
}

// ok says whether the text parses; endpoint is then the IPv4 endpoint expected, or none for an
// IPv6 address without an IPv4 form.
struct EndpointCase {
    const char* text;
    bool ipv6;
    bool ok;
    std::optional<SocketEndpoint> endpoint;
};

TEST(ParseLinuxSocketEndpoint, Forms) {
    // The address is hex of its octets as stored in memory, so 0100007F reads back as 127.0.0.1.
    // The port is plain hex: 0016 is 22, and lower case or a leading plus is accepted. IPv6 takes
    // 32 digits in four groups of eight, each reversed the same way: FFFF0000 and 0100007F become
    // ::ffff:127.0.0.1. Only that mapped form and all zeros give an endpoint. A fifth port digit,
    // a missing colon, a short address or a non-hex digit fails.
    const EndpointCase cases[] = {
        {"0100007F:0016", false, true, SocketEndpoint{{127, 0, 0, 1}, 22}},
        {"0100007f:+16", false, true, SocketEndpoint{{127, 0, 0, 1}, 22}},
        {"00000000:0000", false, true, SocketEndpoint{{0, 0, 0, 0}, 0}},
        {"0000000000000000FFFF00000100007F:0050", true, true, SocketEndpoint{{127, 0, 0, 1}, 80}},
        {"00000000000000000000000000000000:0035", true, true, SocketEndpoint{{0, 0, 0, 0}, 53}},
        {"000080FE00000000FF005452FE123456:0016", true, true, std::nullopt},
        {"00000000000000000000000001000000:0016", true, true, std::nullopt}, // ::1
        {"0100007F0016", false, false, std::nullopt},
        {"0100007F:10000", false, false, std::nullopt},
        {"0100007F:zz", false, false, std::nullopt},
        {"100007F:0016", false, false, std::nullopt},
        {"0100007G:0016", false, false, std::nullopt},
        {"0000000000000000FFFF00000100007:0016", true, false, std::nullopt},
        {"0000000000000000FFFF0000010000XF:0016", true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_linux_socket_endpoint(c.text, c.ipv6);
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (!c.ok) {
            continue;
        }
        ASSERT_EQ(parsed->has_value(), c.endpoint.has_value());
        if (c.endpoint) {
            EXPECT_EQ((*parsed)->address, c.endpoint->address);
            EXPECT_EQ((*parsed)->port, c.endpoint->port);
        }
    }
}

constexpr std::string_view socket_header =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n";

struct SocketsCase {
    const char* name;
    std::string line;
    SocketTableKind kind;
    bool ok;
    std::optional<std::uint32_t> state; // none: line skipped
};

TEST(ParseLinuxSockets, Lines) {
    // TCP states are renumbered: 0A gives 2, 01 gives 5 and 0C gives 4, while 00 and 0D skip the
    // line. For UDP every entry gets 1 whatever the column says. A line without a state column is
    // skipped. A state that is not hex or exceeds a byte, or a remote address without its port,
    // fails the table. An IPv6 line whose local address has no IPv4 form is skipped.
    const SocketsCase cases[] = {
        {"listen", "0: 0100007F:0016 00000000:0000 0A 0", {.tcp = true}, true, 2},
        {"established", "1: 0100007F:0016 0200007F:D431 01", {.tcp = true}, true, 5},
        {"new syn received", "1: 0100007F:0016 0200007F:D431 0C", {.tcp = true}, true, 4},
        {"state 0 skipped", "1: 0100007F:0016 0200007F:D431 00", {.tcp = true}, true, {}},
        {"state 13 skipped", "1: 0100007F:0016 0200007F:D431 0D", {.tcp = true}, true, {}},
        {"udp state ignored", "1: 0100007F:0035 00000000:0000 07", {}, true, 1},
        {"short line skipped", "1: 0100007F:0035 00000000:0000", {}, true, {}},
        {"state not hex", "1: 0100007F:0035 00000000:0000 ZZ", {}, false, {}},
        {"state over a byte", "1: 0100007F:0035 00000000:0000 100", {}, false, {}},
        {"bad remote", "1: 0100007F:0035 00000000 07", {}, false, {}},
        {"ipv6 without ipv4 form skipped",
         "1: 000080FE00000000FF005452FE123456:0016 00000000000000000000000000000000:0000 0A",
         {.tcp = true, .ipv6 = true},
         true,
         {}},
        {"ipv4-mapped",
         "1: 0000000000000000FFFF00000100007F:0016 0000000000000000FFFF00000200007F:9C40 01",
         {.tcp = true, .ipv6 = true},
         true,
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LinuxSocketEntry> entries;
        const auto parsed =
            parse_linux_sockets(std::string(socket_header) + c.line + "\n", c.kind, entries);
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(parsed.error().kind(), Kind::ResourceUnavailable);
            continue;
        }
        ASSERT_EQ(entries.size(), c.state ? 1U : 0U);
        if (c.state) {
            EXPECT_EQ(entries[0].state, *c.state);
        }
    }
}

TEST(ParseLinuxSockets, KeepsEveryFieldInFileOrder) {
    std::vector<LinuxSocketEntry> entries;
    ASSERT_TRUE(parse_linux_sockets(std::string(socket_header) +
                                        "0: 0100007F:0016 0200007F:D431 01 x\n"
                                        "1: 00000000:0050 00000000:0000 0A y",
                                    {.tcp = true}, entries));
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].local_address, (Ipv4Address{127, 0, 0, 1}));
    EXPECT_EQ(entries[0].local_port, 22);
    EXPECT_EQ(entries[0].remote_address, (Ipv4Address{127, 0, 0, 2}));
    EXPECT_EQ(entries[0].remote_port, 0xD431);
    EXPECT_EQ(entries[1].local_port, 80);
    EXPECT_EQ(entries[1].state, 2U);
    EXPECT_FALSE(
        parse_linux_sockets("header\n0: 00000000:0050 00000000:0000 0A \xc3\n", {}, entries));
}

// The interfaces that route and neighbor lines resolve against. The order of eth0's two networks
// matters, because the first is the on-link fallback.
std::vector<ListedInterface> interfaces() {
    const auto interface = [](std::string name, std::uint32_t index,
                              std::vector<Ipv4Network> ipv4 = {}) {
        ListedInterface out;
        out.name = std::move(name);
        out.index = index;
        out.ipv4 = std::move(ipv4);
        return out;
    };
    return {
        interface("eth0", 2,
                  {{.address = {10, 9, 9, 9}, .prefix_length = 8},
                   {.address = {192, 168, 1, 10}, .prefix_length = 24}}),
        interface("bare", 3),
        interface("n\xe9t", 4), // not UTF-8: matched as octets
        // Names that differ only in case: each its own interface.
        interface("Caps0", 5),
        interface("caps0", 6),
    };
}

constexpr std::string_view route_header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Builds one route line from the given columns, with zeros for reference count, use, MTU, window
// and IRTT. Destination, gateway and mask are reversed hex like socket addresses, while the metric
// is decimal text.
std::string route_line(std::string_view iface, std::string_view destination,
                       std::string_view gateway, std::string_view flags, std::string_view metric,
                       std::string_view mask) {
    return std::string(iface) + "\t" + std::string(destination) + "\t" + std::string(gateway) +
           "\t" + std::string(flags) + "\t0\t0\t" + std::string(metric) + "\t" + std::string(mask) +
           "\t0\t0\t0\n";
}

// The route to 10.0.0.0/8 on the link of interface `if_index`, which has no address, metric 1.
RouteSample on_link_ten(std::uint32_t if_index) {
    return {.metric = 1,
            .destination = {10, 0, 0, 0},
            .if_index = if_index,
            .next_hop = {},
            .route_type = 3,
            .protocol = 2,
            .prefix_length = 8};
}

struct RouteLineCase {
    const char* name;
    std::string line;
    bool ok;
    std::optional<RouteSample> route; // none: skipped
};

TEST(ParseLinuxRoutes, Lines) {
    const RouteLineCase cases[] = {
        {"default via gateway",
         route_line("eth0", "00000000", "0101A8C0", "0003", "100", "00000000"), true,
         RouteSample{.metric = 100,
                     .destination = {},
                     .if_index = 2,
                     .next_hop = {192, 168, 1, 1},
                     .route_type = 4,
                     .protocol = 1,
                     .prefix_length = 0}},
        {"on link takes the address inside",
         route_line("eth0", "0001A8C0", "00000000", "0001", "0", "00FFFFFF"), true,
         RouteSample{.metric = 0,
                     .destination = {192, 168, 1, 0},
                     .if_index = 2,
                     .next_hop = {192, 168, 1, 10},
                     .route_type = 3,
                     .protocol = 2,
                     .prefix_length = 24}},
        {"on link falls back to the first address",
         route_line("ETH0", "00001FAC", "00000000", "0001", "x", "0000FFFF"), true,
         RouteSample{.metric = {},
                     .destination = {172, 31, 0, 0},
                     .if_index = 2,
                     .next_hop = {10, 9, 9, 9},
                     .route_type = 3,
                     .protocol = 2,
                     .prefix_length = 16}},
        {"gateway flag with 0.0.0.0 is direct",
         route_line("bare", "0000000A", "00000000", "0003", "1", "000000FF"), true, on_link_ten(3)},
        {"non-utf-8 interface name",
         route_line("N\xe9T", "0000000A", "00000000", "0001", "1", "FFFFFFFF"), true,
         RouteSample{.metric = 1,
                     .destination = {10, 0, 0, 0},
                     .if_index = 4,
                     .next_hop = {},
                     .route_type = 3,
                     .protocol = 2,
                     .prefix_length = 32}},
        {"exact name before one that differs in case",
         route_line("Caps0", "0000000A", "00000000", "0001", "1", "000000FF"), true,
         on_link_ten(5)},
        {"exact lower-case name",
         route_line("caps0", "0000000A", "00000000", "0001", "1", "000000FF"), true,
         on_link_ten(6)},
        {"no exact name: the later of the case-blind matches",
         route_line("CAPS0", "0000000A", "00000000", "0001", "1", "000000FF"), true,
         on_link_ten(6)},
        {"reject route",
         route_line("eth0", "0000000A", "00000000", "0201", "1", "000000FF"),
         true,
         {}},
        {"route down",
         route_line("eth0", "0000000A", "00000000", "0002", "1", "000000FF"),
         true,
         {}},
        {"mask not contiguous",
         route_line("eth0", "0000000A", "00000000", "0001", "1", "00FF00FF"),
         true,
         {}},
        {"unknown interface ignores bad columns",
         route_line("wlan9", "0000000", "00000000", "zz", "1", "000000"),
         true,
         {}},
        {"short line", "eth0\t0000000A\t00000000\t0001\t0\t0\t1\n", true, {}},
        {"mask of seven digits",
         route_line("eth0", "0000000A", "00000000", "0001", "1", "00FFFFF"),
         false,
         {}},
        {"flags not hex",
         route_line("eth0", "0000000A", "00000000", "00G1", "1", "000000FF"),
         false,
         {}},
        {"gateway not hex",
         route_line("eth0", "0000000A", "0000X000", "0001", "1", "000000FF"),
         false,
         {}},
    };
    const auto listed = interfaces();
    // Names match octet for octet: an exact match wins over case-blind ones, and among several
    // case-blind matches the later interface is taken. An unknown interface skips the line before
    // its other columns are checked. A short line is skipped too, while bad hex in a known
    // interface's line fails the table.
    const InterfaceLookup lookup(listed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RouteSample> routes;
        const auto parsed = parse_linux_routes(std::string(route_header) + c.line, lookup, routes);
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(parsed.error().kind(), Kind::ResourceUnavailable);
            continue;
        }
        // A skipped line still parses successfully; it just adds no route.
        ASSERT_EQ(routes.size(), c.route ? 1U : 0U);
        if (!c.route) {
            continue;
        }
        const auto& got = routes[0];
        EXPECT_EQ(got.metric, c.route->metric);
        EXPECT_EQ(got.destination, c.route->destination);
        EXPECT_EQ(got.if_index, c.route->if_index);
        EXPECT_EQ(got.next_hop, c.route->next_hop);
        EXPECT_EQ(got.route_type, c.route->route_type);
        EXPECT_EQ(got.protocol, c.route->protocol);
        EXPECT_EQ(got.prefix_length, c.route->prefix_length);
    }
}

constexpr std::string_view arp_header =
    "IP address       HW type     Flags       HW address            Mask     Device\n";

// if_index defaults to eth0's index, 2; media_type is the value expected from the flags column.
struct NeighborLineCase {
    const char* name;
    std::string line;
    std::optional<std::uint32_t> media_type; // none: skipped
    snmp::Bytes physical_address;
    std::uint32_t if_index = 2;
};

TEST(ParseLinuxNeighbors, Lines) {
    const snmp::Bytes mac{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    // Flags 0x2 give media type 3 and 0x6 give 4. 0x0 and unreadable flags give 2 with no hardware
    // address, so the all-zero address is dropped. The hardware address is split at colons, dashes
    // or dots into pieces of two hex digits, any number of them. An empty piece, a wider piece or
    // text such as (Incomplete) leaves the address empty but keeps the line. Device names match as
    // routes do, so ETH0 finds eth0. A bad or signed IPv4 address, an unknown device or a missing
    // device column drops the line.
    const NeighborLineCase cases[] = {
        {"complete", "192.168.1.1 0x1 0x2 aa:bb:cc:dd:ee:ff * eth0", 3, mac},
        {"permanent", "192.168.1.1 0x1 0x6 AA-BB-CC-DD-EE-FF * eth0", 4, mac},
        {"incomplete", "192.168.1.1 0x1 0x0 00:00:00:00:00:00 * eth0", 2, {}},
        {"flags not hex", "192.168.1.1 0x1 0xZ aa:bb:cc:dd:ee:ff * eth0", 2, {}},
        {"incomplete text", "192.168.1.1 0x1 0x2 (Incomplete) * eth0", 3, {}},
        {"bad hardware piece", "192.168.1.1 0x1 0x2 aa::cc * eth0", 3, {}},
        {"dotted hardware",
         "192.168.1.1 0x1 0x0x2 aa.bb.cc.dd * ETH0",
         3,
         {0xaa, 0xbb, 0xcc, 0xdd}},
        {"wide hardware piece", "192.168.1.1 0x1 0x2 aabb.ccdd * eth0", 3, {}},
        {"non-utf-8 device", "10.0.0.1 0x1 0x2 aa:bb * n\xe9t", 3, {0xaa, 0xbb}, 4},
        {"exact device before one that differs in case",
         "10.0.0.1 0x1 0x2 aa * Caps0",
         3,
         {0xaa},
         5},
        {"bad address", "192.168.1.256 0x1 0x2 aa:bb:cc:dd:ee:ff * eth0", {}, {}},
        {"signed address", "192.168.+1.1 0x1 0x2 aa:bb:cc:dd:ee:ff * eth0", {}, {}},
        {"unknown device", "192.168.1.1 0x1 0x2 aa:bb:cc:dd:ee:ff * eth9", {}, {}},
        {"short line", "192.168.1.1 0x1 0x2 aa:bb:cc:dd:ee:ff *", {}, {}},
    };
    const auto listed = interfaces();
    const InterfaceLookup lookup(listed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NeighborSample> neighbors;
        parse_linux_neighbors(std::string(arp_header) + c.line + "\n", lookup, neighbors);
        ASSERT_EQ(neighbors.size(), c.media_type ? 1U : 0U);
        if (c.media_type) {
            EXPECT_EQ(neighbors[0].media_type, *c.media_type);
            EXPECT_EQ(neighbors[0].physical_address, c.physical_address);
            EXPECT_EQ(neighbors[0].if_index, c.if_index);
        }
    }
}

} // namespace
} // namespace quarvel::agent::platform

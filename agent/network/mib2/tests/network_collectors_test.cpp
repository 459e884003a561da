/*
 * Tests for NetworkCollectors, which read a fake proc tree written into a TempDir. The proc files
 * are net/snmp, the net/tcp, tcp6 and udp socket tables, net/route and net/arp. The fixture writes
 * a shared snmp text and one-row tcp and udp tables, and each test adds or replaces files before
 * building collectors on that directory. The tests check the parsed TCP, UDP and IP samples and
 * which collection fails when a file is missing or malformed. The free function network_interface
 * is checked on its own.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/network/mib2/network_collectors.hpp"
#include "agent/network/mib2/tests/socket_table_header.hpp"

namespace quarvel::agent::mib2 {
namespace {

using Kind = ManagedObjectError::Kind;

// Each section is a header line of names followed by a value line in the same order. Some values
// are out of their usual range so the tests can check them: DefaultTTL 300 is expected back
// unchanged, InReceives exceeds 32 bits, ReasmTimeout -2 is expected as 0, and RtoAlgorithm -5 is
// expected as 1.
constexpr std::string_view snmp_file =
    "Ip: Forwarding DefaultTTL InReceives ReasmTimeout\nIp: 1 300 4294967301 -2\n"
    "Tcp: RtoAlgorithm RtoMin RtoMax MaxConn ActiveOpens CurrEstab\nTcp: -5 200 120000 -1 7 99\n"
    "Udp: InDatagrams NoPorts InErrors OutDatagrams\nUdp: 1 2 3 4\n";
using proc_net_text::socket_table_header;

class NetworkCollectorsTest : public ::testing::Test {
protected:
    // The tcp row has kernel state 0A and the udp row has state 07. No tcp6 or udp6 file is
    // written, so tests that need one add it themselves.
    NetworkCollectorsTest() {
        proc.write("net/snmp", std::string(snmp_file));
        proc.write("net/tcp",
                   std::string(socket_table_header) + "0: 0100007F:0016 00000000:0000 0A\n");
        proc.write("net/udp",
                   std::string(socket_table_header) + "0: 00000000:0035 00000000:0000 07\n");
    }

    // A fresh collector is built on each call, so files written after construction are seen by it.
    NetworkCollectors collectors() const { return {proc.path(), "/sys"}; }

    TempDir proc;
};

TEST_F(NetworkCollectorsTest, TcpSampleOfBothTables) {
    proc.write("net/tcp6", std::string(socket_table_header) +
                               "0: 0000000000000000FFFF00000100007F:0050 "
                               "0000000000000000FFFF00000200007F:D431 01\n");
    const auto sample = collectors().collect_tcp();
    ASSERT_TRUE(sample) << sample.error().to_string();
    ASSERT_EQ(sample->connections.size(), 2U);
    // The first row comes from net/tcp and the second from net/tcp6, so the tables are joined in
    // that order. The kernel state 0A is expected as 2.
    EXPECT_EQ(sample->connections[0].state, 2U);
    // The tcp6 row's local port field is hex 0050, which is 80.
    EXPECT_EQ(sample->connections[1].local_port, 80);
    EXPECT_EQ(sample->rto_algorithm, 1);
    EXPECT_EQ(sample->rto_min, 200);
    EXPECT_EQ(sample->rto_max, 120000);
    EXPECT_EQ(sample->max_conn, -1);
    EXPECT_EQ(sample->active_opens, 7U);
}

// Longer than the 8 MiB the whole-file reads used to stop at: the table is read to its end.
TEST_F(NetworkCollectorsTest, ATcpTableOfManyMegabytesIsReadToItsEnd) {
    // At 65000 rows of about 150 bytes each, the table goes well past 8 MiB. The assertion on the
    // size keeps that true if the row format changes.
    constexpr std::size_t connections = 65000;
    std::string table(socket_table_header);
    for (std::size_t i = 0; i < connections; ++i) {
        // The port cycles through 1024 + i % 60000 so it stays within four hex digits. The inode
        // 100000 + i makes each row distinct.
        table += fmt::format("{:>6}: 0100007F:{:04X} 0100007F:0016 01 00000000:00000000 "
                             "00:00000000 00000000     0        0 {} 1 0000000000000000 20 4 30 10 "
                             "-1\n",
                             i, 1024 + i % 60000, 100000 + i);
    }
    ASSERT_GT(table.size(), std::size_t{8 * 1024 * 1024});
    proc.write("net/tcp", table);
    const auto sample = collectors().collect_tcp();
    ASSERT_TRUE(sample) << sample.error().to_string();
    ASSERT_EQ(sample->connections.size(), connections);
    // The last row has i = 64999, which gives port 1024 + 4999 = 6023. That port is only reached
    // if every row was parsed.
    EXPECT_EQ(sample->connections.back().local_port, 1024 + (connections - 1) % 60000);
    // The snmp counters are still read alongside the large table.
    EXPECT_EQ(sample->active_opens, 7U);
}

// No net/udp6 file exists here, and the collection still succeeds from net/udp alone. The port
// field 0035 is 53.
TEST_F(NetworkCollectorsTest, UdpSampleWithoutItsIpv6Table) {
    const auto sample = collectors().collect_udp();
    ASSERT_TRUE(sample) << sample.error().to_string();
    ASSERT_EQ(sample->endpoints.size(), 1U);
    EXPECT_EQ(sample->endpoints[0].port, 53);
    EXPECT_EQ(sample->in_datagrams, 1U);
    EXPECT_EQ(sample->out_datagrams, 4U);
}

// One malformed or missing file, with the expected outcome of each of the three collections.
struct FailureCase {
    const char* name;
    const char* file;
    std::string text; // empty: the file is removed
    bool tcp_fails;
    bool udp_fails;
    bool ip_fails;
};

TEST_F(NetworkCollectorsTest, FailuresConcernTheirOwnCollection) {
    // In the header mismatch case the snmp text also has no Ip or Tcp section. Those missing
    // sections alone make tcp and ip fail, so only the udp outcome rests on the mismatch.
    const FailureCase cases[] = {
        {"no snmp file", "net/snmp", "", true, true, true},
        {"no tcp section", "net/snmp", "Ip: Forwarding\nIp: 1\nUdp: NoPorts\nUdp: 1\n", true, false,
         false},
        {"no ip section", "net/snmp", "Tcp: MaxConn\nTcp: 1\nUdp: NoPorts\nUdp: 1\n", false, false,
         true},
        {"header value mismatch", "net/snmp", "Udp: NoPorts InErrors\nUdp: 1\n", true, true, true},
        {"no tcp file", "net/tcp", "", true, false, false},
        {"bad tcp6 file", "net/tcp6",
         std::string(socket_table_header) + "0: 0000:0016 00000000:0000 0A\n", true, false, false},
        {"bad udp state", "net/udp",
         std::string(socket_table_header) + "0: 00000000:0035 00000000:0000 Q\n", false, true,
         false},
        {"bad route mask", "net/route",
         "Iface Destination Gateway Flags RefCnt Use Metric Mask\nlo 0000007F 0 0001 0 0 0 FF\n",
         false, false, true},
        {"no arp file", "net/arp", "", false, false, true},
    };
    // Each case gets its own directory, so a file damaged by one case does not carry into the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        // This is the smallest set of files under which all three collections succeed: the full
        // snmp text, tables with headers only, and route and arp files with just a header. No tcp6
        // file is written, so its absence is not an error.
        dir.write("net/snmp", std::string(snmp_file));
        dir.write("net/tcp", std::string(socket_table_header));
        dir.write("net/udp", std::string(socket_table_header));
        dir.write("net/route", "Iface Destination\n");
        dir.write("net/arp", "IP address\n");
        // An empty text means the file is removed rather than written empty.
        if (c.text.empty()) {
            std::filesystem::remove(dir.path() / c.file);
        } else {
            dir.write(c.file, c.text);
        }
        const NetworkCollectors collectors(dir.path(), "/sys");
        // collect_ip needs the listed interfaces, and one interface named lo with index 1 is
        // enough here.
        platform::ListedInterface lo;
        lo.index = 1;
        lo.name = "lo";
        // The collections return an expected-like result, so negating it tests for failure.
        EXPECT_EQ(!collectors.collect_tcp(), c.tcp_fails);
        EXPECT_EQ(!collectors.collect_udp(), c.udp_fails);
        EXPECT_EQ(!collectors.collect_ip({lo}), c.ip_fails);
    }
}

TEST_F(NetworkCollectorsTest, IpSampleOfListedInterfaces) {
    proc.write("net/route", "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                            "eth0\t0000000A\t00000000\t0001\t0\t0\t5\t000000FF\n");
    proc.write("net/arp", "IP address HW type Flags HW address Mask Device\n"
                          "10.0.0.1 0x1 0x2 aa:bb:cc:dd:ee:ff * eth0\n");
    // Only listed[1] should reach the sample. listed[0] shares its name but has index 0, and
    // listed[2] has an index of 2^31.
    std::vector<platform::ListedInterface> listed(3);
    listed[0].index = 0; // left out
    listed[0].name = "eth0";
    listed[1].index = 2;
    listed[1].name = "eth0";
    listed[1].oper_state = platform::OperationalState::Up;
    listed[1].flags = platform::interface_flags::broadcast;
    listed[1].ipv4 = {{.address = {10, 0, 0, 2}, .prefix_length = 8},
                      {.address = {169, 254, 1, 1}, .prefix_length = 16}};
    // The flag bits follow the kernel's address flags, taken in the order of the comment below.
    // For example, 0x80 | 0x40 is a permanent address that is still tentative.
    listed[1].ipv6 = {{.address = {0xfe, 0x80}, .prefix_length = 64, .flags = 0},
                      {.address = {0xfe, 0xbf}, .prefix_length = 64, .flags = 0x80},
                      {.address = {0x20, 0x01}, .prefix_length = 64, .flags = 0x01},
                      {.address = {0x20, 0x01, 1}, .prefix_length = 64, .flags = 0x80 | 0x40},
                      {.address = {0x20, 0x01, 2}, .prefix_length = 64, .flags = 0x08 | 0x40},
                      {.address = {0x20, 0x01, 3}, .prefix_length = 64, .flags = 0x20}};
    listed[2].index = 2147483648U; // left out
    const auto sample = collectors().collect_ip(listed);
    ASSERT_TRUE(sample) << sample.error().to_string();
    EXPECT_TRUE(sample->forwarding);
    EXPECT_EQ(sample->default_ttl, 300);
    // A negative ReasmTimeout from the snmp file is reported as 0.
    EXPECT_EQ(sample->reasm_timeout, 0);
    // The 64-bit counter keeps 4294967301, which a 32-bit field would have wrapped.
    EXPECT_EQ(sample->counters.in_receives, 4294967301U);
    ASSERT_EQ(sample->interfaces.size(), 1U);
    const auto& eth0 = sample->interfaces[0];
    EXPECT_TRUE(eth0.up && eth0.broadcast && !eth0.point_to_point);
    EXPECT_EQ(eth0.ipv4[0].origin, 1U);
    EXPECT_EQ(eth0.ipv4[1].origin, 5U);
    // (origin, status) of each IPv6 address: link-local, link-local as the kernel marks it
    // (permanent), temporary, permanent tentative, duplicate, deprecated.
    const std::pair<std::uint32_t, std::uint32_t> expected[] = {{5, 1}, {5, 1}, {6, 1},
                                                                {2, 6}, {1, 7}, {1, 2}};
    ASSERT_EQ(eth0.ipv6.size(), std::size(expected));
    for (std::size_t i = 0; i < eth0.ipv6.size(); ++i) {
        EXPECT_EQ(std::pair(eth0.ipv6[i].origin, eth0.ipv6[i].status), expected[i]) << i;
    }
    ASSERT_EQ(sample->routes.size(), 1U);
    // The route's gateway is zero, and the expected next hop is the interface's own address
    // 10.0.0.2.
    EXPECT_EQ(sample->routes[0].next_hop, (Ipv4Address{10, 0, 0, 2}));
    ASSERT_EQ(sample->neighbors.size(), 1U);
    // The arp row names eth0, and the neighbour takes index 2 from the kept listed entry, not
    // index 0 from the dropped one.
    EXPECT_EQ(sample->neighbors[0].if_index, 2U);
}

// An operational state and interface flags, with whether the converted interface should be up.
struct UpCase {
    const char* name;
    platform::OperationalState state;
    std::uint32_t flags;
    bool up;
};

// The state Up alone is enough. Unknown counts only with both the up and running flags set, and
// Down or Dormant is not up even when those flags are set.
TEST(NetworkInterface, AddressesOfAnInterfaceReportedUpArePreferred) {
    using platform::OperationalState;
    constexpr auto up_running = platform::interface_flags::up | platform::interface_flags::running;
    const UpCase cases[] = {
        {"up", OperationalState::Up, 0, true},
        {"unknown, up and running (loopback)", OperationalState::Unknown, up_running, true},
        {"unknown, up, not running", OperationalState::Unknown, platform::interface_flags::up,
         false},
        {"down, up and running", OperationalState::Down, up_running, false},
        {"dormant", OperationalState::Dormant, up_running, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ListedInterface listed;
        listed.index = 1;
        listed.oper_state = c.state;
        listed.flags = c.flags;
        listed.ipv4 = {{.address = {127, 0, 0, 1}, .prefix_length = 8}};
        // The IPv6 address carries flag 0x80, the same bit used above for a permanent address.
        listed.ipv6 = {{.address = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, // ::1
                        .prefix_length = 128,
                        .flags = 0x80}};
        const auto converted = network_interface(listed);
        EXPECT_EQ(converted.up, c.up);
        // The status of every address follows the up result: 1 when up, 4 otherwise.
        EXPECT_EQ(converted.ipv4[0].status, c.up ? 1U : 4U);
        EXPECT_EQ(converted.ipv6[0].status, c.up ? 1U : 4U);
    }
}

} // namespace
} // namespace quarvel::agent::mib2

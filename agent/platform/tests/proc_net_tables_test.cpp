/*
 * Reads a captured net directory from the test fixtures through the file-reading wrappers and
 * checks that every table parses. snmp must hold Ip, Tcp and Udp, and both socket tables must
 * read. Resolved against a single hand-added eth0 at index 2, the capture must yield two routes
 * and one neighbor.
 */
#include <gtest/gtest.h>

#include "agent/platform/proc_net_tables.hpp"

namespace quarvel::agent::platform {
namespace {

// The tables as this kind of host writes them, captured whole.
TEST(ProcNetTables, ReadThisHostsCapture) {
    const std::filesystem::path net = "tests/fixtures/host/net";
    const auto snmp = read_linux_snmp(net);
    ASSERT_TRUE(snmp) << snmp.error().to_string();
    for (const auto* protocol : {"Ip", "Tcp", "Udp"}) {
        EXPECT_TRUE(snmp->contains(protocol)) << protocol;
    }
    EXPECT_TRUE(read_linux_sockets(net, "tcp", true));
    EXPECT_TRUE(read_linux_sockets(net, "udp", false));
    ListedInterface eth0;
    eth0.index = 2;
    eth0.name = "eth0";
    eth0.ipv4 = {{.address = {192, 0, 2, 5}, .prefix_length = 24}};
    InterfaceLookup lookup;
    lookup.add(eth0);
    std::vector<RouteSample> routes;
    ASSERT_TRUE(read_linux_routes(net, lookup, routes));
    EXPECT_EQ(routes.size(), 2U);
    std::vector<NeighborSample> neighbors;
    ASSERT_TRUE(read_linux_neighbors(net, lookup, neighbors));
    EXPECT_EQ(neighbors.size(), 1U);
}

} // namespace
} // namespace quarvel::agent::platform

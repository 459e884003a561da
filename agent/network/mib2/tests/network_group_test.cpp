/*
 * Tests for NetworkGroup served through a ManagedObjectRegistry. Each test builds a registry from
 * the test MIBs, creates the group with chosen section switches and registers the group's tables
 * as a provider. It then calls publish with an IP, TCP and UDP sample and a time, and reads values
 * back through a registry snapshot. The samples are either built data, a failed result, or nullopt
 * to leave a section unrefreshed. The tests cover the default values, which switches add which
 * instances and claims, how a failed section keeps its old data, address creation times, registry
 * limits, socket rows, and the address translation table.
 */
#include <gtest/gtest.h>

#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/table/tests/mibs.hpp"
#include "agent/network/mib2/network_group.hpp"
#include "agent/network/mib2/tests/network_oids.hpp"

namespace quarvel::agent::mib2 {
namespace {

using snmp::Oid;
using snmp::Value;
using test_oids::tcp_active_opens;
using test_oids::udp_in_datagrams;

const Oid ip_forwarding{1, 3, 6, 1, 2, 1, 4, 1, 0};
const Oid ip_default_ttl{1, 3, 6, 1, 2, 1, 4, 2, 0};
const Oid tcp_rto_algorithm{1, 3, 6, 1, 2, 1, 6, 1, 0};
const Oid tcp_max_conn{1, 3, 6, 1, 2, 1, 6, 4, 0};
// The column is followed by the address type 1 and length 4, and tests append the four IPv4 bytes
// to form the index.
const Oid ip_address_created{1, 3, 6, 1, 2, 1, 4, 34, 1, 8, 1, 4};
// Tests append the interface index, then 1, then the IPv4 address to form an entry's index.
const Oid at_phys_address{1, 3, 6, 1, 2, 1, 3, 1, 1, 2};

constexpr NetworkSwitches all_on{.address_translation = true, .ip = true, .tcp = true, .udp = true};

// Builds one interface, eth0 with index 2 and up, holding each given address with origin 1, status
// 1 and a /24 prefix. Only in_receives is set among the counters.
IpSample ip_sample(std::vector<Ipv4Address> addresses, std::uint64_t in_receives = 0) {
    NetworkInterface eth0;
    eth0.name = "eth0";
    eth0.index = 2;
    eth0.up = true;
    for (const auto& address : addresses) {
        eth0.ipv4.push_back({.address = address, .origin = 1, .status = 1, .prefix_length = 24});
    }
    IpSample out;
    out.interfaces = {eth0};
    out.counters.in_receives = in_receives;
    return out;
}

TcpSample tcp_sample(std::uint64_t active_opens) {
    TcpSample out;
    out.active_opens = active_opens;
    return out;
}

UdpSample udp_sample(std::uint64_t in_datagrams) {
    UdpSample out;
    out.in_datagrams = in_datagrams;
    return out;
}

// Builds the failed form of a section, which publish accepts in place of a sample.
template <class Sample>
SectionResult<Sample> failed(ManagedObjectError error) {
    return ManagedResult<Sample>(std::unexpected(std::move(error)));
}

class NetworkGroupTest : public ::testing::Test {
protected:
    // Calling create again replaces both the registry and the group, so a loop can try several
    // switch sets.
    void create(NetworkSwitches switches, RegistryLimits limits = {10, 1000, 1000, 1000, 1000}) {
        registry = std::make_unique<ManagedObjectRegistry>(testing::load_mibs(), limits);
        auto created = NetworkGroup::create(registry->mib(), switches);
        ASSERT_TRUE(created) << created.error().to_string();
        group = *created;
        // The group's tables are registered first, and the handle that comes back is then given to
        // those same tables.
        auto handle = registry->register_provider(group->tables());
        ASSERT_TRUE(handle) << handle.error().to_string();
        group->tables()->set_registration(std::move(*handle));
    }

    // What the registry answers for `oid`; nothing when it has no such instance.
    std::optional<Value> served(const Oid& oid) {
        // A new snapshot is taken for each read, so the value reflects the latest publish.
        RequestContext context;
        auto snapshot = registry->snapshot(context);
        EXPECT_TRUE(snapshot);
        auto got = snapshot->get(context, oid);
        // Any outcome other than Found, such as a missing instance, is reported as nullopt.
        if (!std::holds_alternative<outcome::Found>(got)) {
            return std::nullopt;
        }
        return std::get<outcome::Found>(got).binding.value;
    }

    std::unique_ptr<ManagedObjectRegistry> registry;
    std::shared_ptr<NetworkGroup> group;
};

// No publish has happened yet, so these values are the group's defaults.
TEST_F(NetworkGroupTest, ServesDefaultsBeforeTheFirstRefresh) {
    create(all_on);
    EXPECT_EQ(served(ip_forwarding), Value::integer(2));
    EXPECT_EQ(served(ip_default_ttl), Value::integer(64));
    EXPECT_EQ(served(tcp_rto_algorithm), Value::integer(1));
    EXPECT_EQ(served(tcp_max_conn), Value::integer(-1));
    EXPECT_EQ(served(udp_in_datagrams), Value::counter32(0));
    // The total is 20 IP, 14 TCP and 4 UDP instances, matching the per-section counts in the next
    // test.
    EXPECT_EQ(group->tables()->instance_oids()->size(), 20U + 14 + 4);
}

// Address translation alone adds no instances but one claim, while IP adds two claims. With all
// sections on there are 38 instances and 5 claims.
TEST_F(NetworkGroupTest, SwitchesChooseSectionsAndClaims) {
    struct Case {
        const char* name;
        NetworkSwitches switches;
        std::size_t instances;
        std::size_t claims;
    } cases[] = {
        {"address translation alone", {.address_translation = true}, 0, 1},
        {"ip alone", {.ip = true}, 20, 2},
        {"tcp alone", {.tcp = true}, 14, 1},
        {"udp alone", {.udp = true}, 4, 1},
        {"all", all_on, 38, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        create(c.switches);
        EXPECT_EQ(group->tables()->instance_oids()->size(), c.instances);
        EXPECT_EQ(group->tables()->descriptor().subtrees.size(), c.claims);
    }
}

TEST_F(NetworkGroupTest, FailedSectionKeepsItsInstancesWhileOthersMoveOn) {
    create(all_on);
    ASSERT_TRUE(group->publish(ip_sample({{10, 0, 0, 1}}, 5), tcp_sample(7), udp_sample(9), 10));
    EXPECT_EQ(served(tcp_active_opens), Value::counter32(7));

    // The failed TCP section leaves publish returning its error. IP and UDP still move on, to 6
    // and 11.
    const auto published = group->publish(
        ip_sample({{10, 0, 0, 1}}, 6),
        failed<TcpSample>(ManagedObjectError::resource_unavailable()), udp_sample(11), 20);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().kind(), ManagedObjectError::Kind::ResourceUnavailable);
    EXPECT_EQ(served(tcp_active_opens), Value::counter32(7));
    EXPECT_EQ(served(udp_in_datagrams), Value::counter32(11));
    // This OID is ipInReceives, taken from the sample's in_receives.
    EXPECT_EQ(served(Oid{1, 3, 6, 1, 2, 1, 4, 3, 0}), Value::counter32(6));
}

// IP fails before UDP in argument order, so the IP section's ResourceUnavailable is returned
// rather than UDP's OperationFailed.
TEST_F(NetworkGroupTest, FirstSectionErrorIsReturned) {
    create(all_on);
    const auto published =
        group->publish(failed<IpSample>(ManagedObjectError::resource_unavailable()), tcp_sample(1),
                       failed<UdpSample>(ManagedObjectError::operation_failed()), 5);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().kind(), ManagedObjectError::Kind::ResourceUnavailable);
    // A healthy TCP section is still published when the other sections fail.
    EXPECT_EQ(served(tcp_active_opens), Value::counter32(1));
}

TEST_F(NetworkGroupTest, AddressTimesCountFromTheFirstSuccessfulIpBuild) {
    create(all_on);
    // The ip collection fails at first: the first successful build still gives 0.
    ASSERT_FALSE(group->publish(failed<IpSample>(ManagedObjectError::resource_unavailable()),
                                std::nullopt, std::nullopt, 100));
    // The failed build at 100 does not count. Addresses in the first successful IP build, at 200,
    // get a creation time of 0.
    ASSERT_TRUE(group->publish(ip_sample({{10, 0, 0, 1}}), std::nullopt, std::nullopt, 200));
    EXPECT_EQ(served(ip_address_created.appended({10, 0, 0, 1})), Value::time_ticks(0));
    ASSERT_TRUE(
        group->publish(ip_sample({{10, 0, 0, 1}, {10, 0, 0, 2}}), std::nullopt, std::nullopt, 300));
    EXPECT_EQ(served(ip_address_created.appended({10, 0, 0, 1})), Value::time_ticks(0));
    EXPECT_EQ(served(ip_address_created.appended({10, 0, 0, 2})), Value::time_ticks(300));
}

TEST_F(NetworkGroupTest, OverTheRegistryLimitEverySectionMovesOnWithItsTablesCut) {
    // Over the registry's total instance limit, as over the group's own: served cut, not refused.
    create(all_on, {10, 100, 1000, 60, 1000});
    ASSERT_TRUE(group->publish(ip_sample({}), tcp_sample(1), udp_sample(1), 10));
    std::vector<Ipv4Address> many;
    for (std::uint8_t i = 1; i <= 20; ++i) {
        many.push_back({10, 0, 0, i});
    }
    // Twenty addresses pass the tight limits given to create, and publish still succeeds. The
    // scalars of all three sections are served.
    ASSERT_TRUE(group->publish(ip_sample(many, 6), tcp_sample(2), udp_sample(2), 20));
    EXPECT_EQ(served(tcp_active_opens), Value::counter32(2));
    EXPECT_EQ(served(udp_in_datagrams), Value::counter32(2));
    EXPECT_EQ(served(Oid{1, 3, 6, 1, 2, 1, 4, 3, 0}), Value::counter32(6));
    // The IP address table is cut, so the last of the twenty addresses is not served.
    EXPECT_EQ(served(ip_address_created.appended({10, 0, 0, 20})), std::nullopt);
    // The address memory is that of the host, cut or not: 10.0.0.1 has been there since 20.
    ASSERT_TRUE(group->publish(ip_sample({{10, 0, 0, 1}}), std::nullopt, std::nullopt, 30));
    EXPECT_EQ(served(ip_address_created.appended({10, 0, 0, 1})), Value::time_ticks(20));
}

TEST_F(NetworkGroupTest, SocketRowsFollowTheirEntriesWhileCountersMove) {
    const Oid tcp_curr_estab{1, 3, 6, 1, 2, 1, 6, 9, 0};
    // The index is the local address and port followed by the remote address and port of the one
    // connection built in refresh.
    const Oid conn_state{1, 3, 6, 1, 2, 1, 6, 13, 1, 1, 127, 0, 0, 1, 80, 127, 0, 0, 1, 4000};
    const Oid udp_local_port{1, 3, 6, 1, 2, 1, 7, 5, 1, 2, 127, 0, 0, 1, 53};
    // Every step publishes at time 10 and leaves IP unrefreshed. TCP and UDP get the step's
    // counter, with one TCP row for each listed state.
    const auto refresh = [&](std::vector<std::uint32_t> states, std::uint64_t counter) {
        auto tcp = tcp_sample(counter);
        for (const auto state : states) {
            tcp.connections.push_back({.state = state,
                                       .local_address = {127, 0, 0, 1},
                                       .remote_address = {127, 0, 0, 1},
                                       .local_port = 80,
                                       .remote_port = 4000});
        }
        auto udp = udp_sample(counter);
        // An empty state list also clears the UDP endpoint, so its row disappears along with the
        // TCP row.
        if (!states.empty()) {
            udp.endpoints = {{{127, 0, 0, 1}, 53}};
        }
        ASSERT_TRUE(group->publish(std::nullopt, std::move(tcp), std::move(udp), 10));
    };
    struct Step {
        std::vector<std::uint32_t> states;
        std::uint64_t counter;
        std::optional<Value> state;
        std::uint32_t established;
    };
    const Step steps[] = {
        {{5}, 1, Value::integer(5), 1},
        // The same entries with new counters: rows as they were, scalars new.
        {{5}, 2, Value::integer(5), 1},
        {{7}, 3, Value::integer(7), 0},
        {{}, 4, std::nullopt, 0},
    };
    create({.tcp = true, .udp = true});
    for (const auto& step : steps) {
        SCOPED_TRACE(step.counter);
        refresh(step.states, step.counter);
        EXPECT_EQ(served(conn_state), step.state);
        // tcpCurrEstab is built from the connections, not from a counter, so it is 1 for a row in
        // state 5 and 0 for state 7 or no rows.
        EXPECT_EQ(served(tcp_curr_estab), Value::gauge32(step.established));
        EXPECT_EQ(served(tcp_active_opens), Value::counter32(step.counter));
        EXPECT_EQ(served(udp_in_datagrams), Value::counter32(step.counter));
        EXPECT_EQ(served(udp_local_port),
                  step.state ? std::optional(Value::integer(53)) : std::nullopt);
    }
}

// With address translation alone, neighbours come from the IP sample but no IP instances are
// served.
TEST_F(NetworkGroupTest, AtTableAloneServesNeighboursOnly) {
    create({.address_translation = true});
    auto sample = ip_sample({{10, 0, 0, 5}});
    sample.neighbors = {
        {.physical_address = {0xaa}, .if_index = 2, .address = {10, 0, 0, 1}, .media_type = 4}};
    ASSERT_TRUE(group->publish(sample, std::nullopt, std::nullopt, 10));
    EXPECT_EQ(served(at_phys_address.appended({2, 1, 10, 0, 0, 1})),
              Value::octet_string(snmp::Bytes{0xaa}));
    EXPECT_EQ(served(ip_forwarding), std::nullopt);
    // One neighbour gives three instances, and the sample's own address adds none.
    EXPECT_EQ(group->tables()->instance_oids()->size(), 3U);
}

} // namespace
} // namespace quarvel::agent::mib2

/*
 * Tests that a network refresh job serves zeros before its first refresh, reads the /proc counters
 * on a direct refresh, and once spawned refreshes again after each interval of the test clock. The
 * fixture writes a small proc tree (net/snmp, net/tcp, net/udp) into a temporary directory and
 * hands that path to NetworkCollectors, so every value comes from these files. The test then
 * removes net/tcp and changes the counters, checking that udp takes the new value while tcp goes
 * on serving its last one. The task is aborted and joined before the fixture is destroyed.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/framework/refresh/tests/clocked_runtime.hpp"
#include "agent/framework/table/tests/mibs.hpp"
#include "agent/network/mib2/network_refresh_job.hpp"
#include "agent/network/mib2/tests/network_oids.hpp"
#include "agent/network/mib2/tests/socket_table_header.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent::mib2 {
namespace {

using namespace std::chrono_literals;
using runtime::testing::eventually_equal;

constexpr auto interval = 1s;
using proc_net_text::socket_table_header;
using test_oids::tcp_active_opens;
using test_oids::udp_in_datagrams;

// Builds net/snmp text as a name line and a value line per protocol; snmp_counters(3, 4) gives
// "Tcp: ActiveOpens MaxConn\nTcp: 3 -1\nUdp: InDatagrams\nUdp: 4\n".
std::string snmp_counters(int active_opens, int in_datagrams) {
    return "Tcp: ActiveOpens MaxConn\nTcp: " + std::to_string(active_opens) +
           " -1\nUdp: InDatagrams\nUdp: " + std::to_string(in_datagrams) + "\n";
}

class NetworkRefreshJobTest : public testing::ClockedRuntimeTest {
protected:
    // All three files exist before the job is created; both socket tables hold only the header
    // line, so they list no sockets.
    NetworkRefreshJobTest() {
        proc.write("net/snmp", snmp_counters(3, 4));
        proc.write("net/tcp", std::string(socket_table_header));
        proc.write("net/udp", std::string(socket_table_header));
    }

    // A failed lookup and an absent instance both come back as nothing, so each check compares
    // only the served value.
    std::optional<snmp::Value> served(const NetworkGroup& group, const snmp::Oid& oid) {
        auto value = group.tables()->get(RequestContext{}, oid);
        return value ? *value : std::nullopt;
    }

    TempDir proc;
    ManagedObjectRegistry registry{testing::load_mibs(),
                                   RegistryLimits{10, 1000, 100000, 100000, 1000}};
};

TEST_F(NetworkRefreshJobTest, RefreshesAtBindingThenAfterEachInterval) {
    auto job = create_network_refresh(
        registry,
        {.refresh_interval = interval,
         .collection_timeout = 10s,
         .switches = {.tcp = true, .udp = true}},
        clock.now(), std::make_shared<const NetworkCollectors>(proc.path(), "/sys"), clock);
    ASSERT_TRUE(job) << job.error().to_string();
    const auto group = job->group;
    // Before any refresh the counter is served as 0, not the 3 in the file.
    EXPECT_EQ(served(*group, tcp_active_opens), snmp::Value::counter32(0));

    ASSERT_TRUE(run(job->job->refresh()));
    EXPECT_EQ(served(*group, tcp_active_opens), snmp::Value::counter32(3));

    auto task = spawn_refresh_job(executor(), std::move(job->job));
    // Waiting until the spawned task sleeps on the clock makes the file changes land before its
    // next refresh, and lets the tick below wake it.
    clock.wait_for_sleepers(1);
    // The tcp table goes missing: tcp keeps its objects, udp moves on.
    std::filesystem::remove(proc.path() / "net/tcp");
    proc.write("net/snmp", snmp_counters(8, 9));
    clock.tick(interval);
    EXPECT_TRUE(eventually_equal([&] { return served(*group, udp_in_datagrams); },
                                 snmp::Value::counter32(9)));
    // net/snmp now says 8, but the failed tcp refresh leaves the value read by the first refresh.
    EXPECT_EQ(served(*group, tcp_active_opens), snmp::Value::counter32(3));
    task.abort();
    // The task ends before the clock and the files it reads go away.
    EXPECT_FALSE(run(task.join())); // ended by the abort
}

} // namespace
} // namespace quarvel::agent::mib2

#include <chrono>
#include <net/if.h>

#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/framework/refresh/tests/clocked_runtime.hpp"
#include "agent/framework/table/tests/mibs.hpp"
#include "agent/network/interfaces/interfaces_refresh_job.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent::interfaces {
namespace {

using namespace std::chrono_literals;
using runtime::testing::eventually_equal;

constexpr auto interval = 1s;

std::string net_dev(std::uint64_t lo_received_bytes) {
    return "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n"
           "    lo: " +
           std::to_string(lo_received_bytes) + " 1 0 0 0 0 0 0 7 1 0 0 0 0 0 0\n";
}

class InterfacesRefreshJobTest : public testing::ClockedRuntimeTest {
protected:
    // ifInOctets of the loopback interface, as the group serves it now.
    std::optional<snmp::Value> lo_in_octets(const InterfacesGroup& group) {
        const snmp::Oid in_octets{1, 3, 6, 1, 2, 1, 2, 2, 1, 10, if_nametoindex("lo")};
        auto value = group.tables()->get(RequestContext{}, in_octets);
        return value ? *value : std::nullopt;
    }

    TempDir proc;
    TempDir sys;
    ManagedObjectRegistry registry{testing::load_mibs(),
                                   RegistryLimits{10, 1000, 100000, 100000, 1000}};
};

// The live interfaces of this host, with the counters of a fixture /proc/net/dev.
TEST_F(InterfacesRefreshJobTest, CollectsAtCreationThenAfterEachInterval) {
    proc.write("net/dev", net_dev(100));
    auto job = create_interfaces_refresh(
        registry, clock.now(), std::make_shared<HostInterfaceCollector>(sys.path(), proc.path()),
        clock, interval);
    ASSERT_TRUE(job) << job.error().to_string();
    const auto group = job->group;
    EXPECT_EQ(lo_in_octets(*group), snmp::Value::counter32(100));

    auto task = spawn_refresh_job(executor(), std::move(job->job));
    clock.wait_for_sleepers(1);
    proc.write("net/dev", net_dev(250));
    EXPECT_EQ(lo_in_octets(*group), snmp::Value::counter32(100));
    clock.tick(interval);
    EXPECT_TRUE(
        eventually_equal([&] { return lo_in_octets(*group); }, snmp::Value::counter32(250)));
    task.abort();
    // The task ends before the clock and the files it reads go away.
    EXPECT_FALSE(run(task.join())); // ended by the abort
}

} // namespace
} // namespace quarvel::agent::interfaces

/*
 * Checks that SystemGroup serves each configured system value at its .0 instance and a TimeTicks
 * uptime, with no value for OIDs outside those seven instances. Also checks that uptime_ticks
 * turns durations into hundredths of a second, clamped to the unsigned 32-bit range.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "agent/framework/system_group.hpp"

namespace quarvel::agent {
namespace {

using namespace std::chrono_literals;
using snmp::Oid;
using snmp::Value;

config::SystemGroupConfig configured() {
    config::SystemGroupConfig config;
    // Built with an explicit length of 5 because the value holds a NUL byte, where a plain C
    // string would end. The test shows all five bytes are served unchanged.
    config.sysDescr = std::string("box\0\xff", 5);
    config.sysObjectID = Oid{1, 3, 6, 1, 4, 1, 8072};
    config.sysContact = "ops";
    config.sysName = "host";
    config.sysLocation = "rack 4";
    config.sysServices = 76;
    return config;
}

TEST(SystemGroup, ServesTheConfiguredValues) {
    const auto group = SystemGroup::with_clock(configured(), SystemGroup::Clock::now());
    const RequestContext context;
    const std::pair<std::uint32_t, Value> cases[] = {
        {1, Value::octet_string(std::string("box\0\xff", 5))},
        {2, Value::object_identifier(Oid{1, 3, 6, 1, 4, 1, 8072})},
        {4, Value::octet_string("ops")},
        {5, Value::octet_string("host")},
        {6, Value::octet_string("rack 4")},
        {7, Value::integer(76)},
    };
    for (const auto& [n, value] : cases) {
        EXPECT_EQ(*group.get(context, Oid{1, 3, 6, 1, 2, 1, 1, n, 0}), std::optional(value)) << n;
    }
    // Instance 3 is the uptime, checked only by type since its value depends on the clock.
    EXPECT_TRUE(
        group.get(context, Oid{1, 3, 6, 1, 2, 1, 1, 3, 0})->value().is<snmp::value::TimeTicks>());
    // Absent cases: an arc past the seven objects, an object without its .0, and a .0 with an
    // extra arc.
    for (const Oid& absent : {Oid{1, 3, 6, 1, 2, 1, 1, 8, 0}, Oid{1, 3, 6, 1, 2, 1, 1, 1},
                              Oid{1, 3, 6, 1, 2, 1, 1, 1, 0, 0}}) {
        EXPECT_EQ(*group.get(context, absent), std::optional<Value>()) << absent;
    }
    const auto instances = group.instance_oids();
    ASSERT_EQ(instances->size(), 7u);
    EXPECT_TRUE(std::ranges::is_sorted(*instances));
    EXPECT_EQ(group.descriptor().name, "mib2-system");
    EXPECT_EQ(group.descriptor().objects.size(), 7u);
}

TEST(SystemGroup, UptimeCountsHundredthsAndSaturates) {
    EXPECT_EQ(uptime_ticks(1s), 100u);
    // Fractions are truncated: 1999 ms gives 199, not 200.
    EXPECT_EQ(uptime_ticks(1999ms), 199u);
    // 24*497 hours is 42,940,800 s, or 4,294,080,000 ticks, under the 32-bit maximum
    // 4,294,967,295. Three more hours add 1,080,000 ticks and pass it, so the result saturates at
    // the maximum.
    EXPECT_EQ(uptime_ticks(std::chrono::hours(24 * 497 + 3)), 4294967295u);
    EXPECT_EQ(uptime_ticks(std::chrono::hours(24 * 497)), 4294080000u);
    // Negative durations clamp to 0.
    EXPECT_EQ(uptime_ticks(-1s), 0u);
}

} // namespace
} // namespace quarvel::agent

/*
 * Tests SystemGroup both on its own and registered in a ManagedObjectRegistry. On its own, it
 * checks each configured scalar by OID, sysUpTime as TimeTicks from a ManualClock, absent OIDs as
 * an empty optional, the seven sorted instances and the descriptor. Through a registry snapshot,
 * it checks that get keeps found values, missing instances, unknown objects and values breaking
 * the MIB's size limit apart. It also checks that SETs on system objects are refused as not
 * writable.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "agent/framework/refresh/tests/manual_clock.hpp"
#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/table/tests/mibs.hpp"
#include "agent/system/system_group.hpp"

namespace quarvel::agent::system {
namespace {

using namespace std::chrono_literals;
using snmp::ErrorStatus;
using snmp::Oid;
using snmp::Value;

config::SystemGroupConfig configured() {
    config::SystemGroupConfig config;
    // The explicit length of 5 keeps the embedded NUL and the 0xff octet, so the value must come
    // back octet for octet.
    config.sysDescr = std::string("box\0\xff", 5);
    config.sysObjectID = Oid{1, 3, 6, 1, 4, 1, 8072};
    config.sysContact = "ops";
    config.sysName = "host";
    config.sysLocation = "rack 4";
    config.sysServices = 76;
    return config;
}

TEST(SystemGroup, ServesTheConfiguredValues) {
    const testing::ManualClock clock;
    const SystemGroup group(configured(), clock, clock.now());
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
    // sysUpTime depends on the clock, so only its type is checked here.
    EXPECT_TRUE(
        group.get(context, Oid{1, 3, 6, 1, 2, 1, 1, 3, 0})->value().is<snmp::value::TimeTicks>());
    // .8.0 lies past the last scalar, .1.1 lacks the instance suffix and .1.1.0.0 extends it; each
    // gives an empty optional rather than an error.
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

TEST(SystemGroup, UptimeCountsFromTheStartOnTheInjectedClock) {
    using namespace std::chrono_literals;
    testing::ManualClock clock;
    const auto start = clock.now();
    // Advancing before construction shows the group counts from the given start, not from when it
    // was built: 90 s gives 9000 ticks.
    clock.advance(90s);
    const SystemGroup group(configured(), clock, start);
    EXPECT_EQ(group.value(2), Value::time_ticks(9000));
}

class SystemGroupRegistered : public ::testing::Test {
protected:
    void SetUp() override {
        config::SystemGroupConfig config;
        // At 256 octets this is one over the SIZE (0..255) the registry checks for sysDescr, so
        // reading sysDescr fails.
        config.sysDescr = std::string(256, 'd');
        config.sysObjectID = Oid{1, 3, 6, 1, 4, 1, 8072};
        config.sysName = "host";
        group_ = std::make_shared<SystemGroup>(config, clock_, clock_.now());
        ASSERT_TRUE(registry_.register_provider(group_));
    }

    testing::ManualClock clock_;
    ManagedObjectRegistry registry_{testing::load_mibs(), RegistryLimits{10, 100, 100, 1000, 100}};
    std::shared_ptr<SystemGroup> group_;
    RequestContext context_;
};

TEST_F(SystemGroupRegistered, GetDistinguishesAbsentInstancesFromUnknownObjects) {
    const auto snapshot = *registry_.snapshot(context_);
    // The expected number is the index of the alternative that snapshot.get returns. A wrong
    // suffix under a known object counts as a missing instance, while the group OID itself or .8.0
    // counts as an unknown object.
    const std::pair<Oid, std::size_t> cases[] = {
        {Oid{1, 3, 6, 1, 2, 1, 1, 5, 0}, 0},    // Found
        {Oid{1, 3, 6, 1, 2, 1, 1, 1}, 1},       // NoSuchInstance
        {Oid{1, 3, 6, 1, 2, 1, 1, 1, 0, 7}, 1}, // NoSuchInstance
        {Oid{1, 3, 6, 1, 2, 1, 1}, 2},          // NoSuchObject
        {Oid{1, 3, 6, 1, 2, 1, 1, 8, 0}, 2},    // NoSuchObject
        {Oid{1, 3, 6, 1, 2, 1, 1, 1, 0}, 3},    // Failed: longer than SIZE (0..255)
    };
    for (const auto& [oid, outcome] : cases) {
        EXPECT_EQ(snapshot.get(context_, oid).index(), outcome) << oid;
    }
}

TEST_F(SystemGroupRegistered, SetOfAWritableSystemObjectIsNotWritable) {
    const std::vector<snmp::VarBind> bindings{
        {Oid{1, 3, 6, 1, 2, 1, 1, 5, 0}, Value::octet_string("x")},
        {Oid{1, 3, 6, 1, 2, 1, 1, 4, 0}, Value::octet_string("y")},
    };
    // Both the two-binding batch and the single sysDescr SET fail with NotWritable at error index
    // 1, the first binding, but their messages differ.
    EXPECT_EQ(registry_.execute_set(context_, bindings).error(),
              ManagedObjectError::set_failed("managed object is not writable",
                                             ErrorStatus::NotWritable, 1));
    const snmp::VarBind descr{Oid{1, 3, 6, 1, 2, 1, 1, 1, 0}, Value::octet_string("x")};
    EXPECT_EQ(
        registry_.execute_set(context_, std::span(&descr, 1)).error(),
        ManagedObjectError::set_failed("object is not writable", ErrorStatus::NotWritable, 1));
}

} // namespace
} // namespace quarvel::agent::system

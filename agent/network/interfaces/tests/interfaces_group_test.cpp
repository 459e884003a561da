/*
 * Tests InterfacesGroup as served through a ManagedObjectRegistry. SetUp creates the group from
 * samples with ifIndex 1 and 2, registers its tables as a provider, and hands the returned
 * registration back to the tables. served() reads one instance from a registry snapshot. The tests
 * call publish with new samples and a time, then check what is served: replaced rows, kept change
 * times, untouched rows after a refused publish, tables cut at the limits, and Counter64 withheld
 * from SNMPv1.
 */
#include <gtest/gtest.h>

#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/table/tests/mibs.hpp"
#include "agent/network/interfaces/interfaces_group.hpp"
#include "agent/network/interfaces/tests/interface_oids.hpp"

namespace quarvel::agent::interfaces {
namespace {

using snmp::Value;
using test_oids::if_entry;
using test_oids::if_number;

// ifXTable column 6, the 64-bit in-octets counter; a row's ifIndex is appended to it.
const snmp::Oid if_hc_in_octets{1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6};

// Name and descr are "if" plus the index, in_octets is 7 and the type is 209. Passing oper_status
// 2 gives a row that differs from the default only in its status.
InterfaceSample group_sample(std::uint32_t index, std::int32_t oper_status = 1) {
    InterfaceSample out;
    out.name = out.descr = "if" + std::to_string(index);
    out.in_octets = 7;
    out.if_index = index;
    out.if_type = 209;
    out.admin_status = 1;
    out.oper_status = oper_status;
    return out;
}

class InterfacesGroupTest : public ::testing::Test {
protected:
    // The tables receive their registration only after register_provider has accepted them.
    void SetUp() override {
        auto created = InterfacesGroup::create(registry.mib(), {group_sample(1), group_sample(2)});
        ASSERT_TRUE(created) << created.error().to_string();
        group = *created;
        auto handle = registry.register_provider(group->tables());
        ASSERT_TRUE(handle) << handle.error().to_string();
        group->tables()->set_registration(std::move(*handle));
    }

    // What the registry answers for `oid`; nothing when it has no such instance.
    std::optional<Value> served(const snmp::Oid& oid,
                                snmp::SnmpVersion version = snmp::SnmpVersion::V2c) {
        // Each call takes a fresh registry snapshot, so a read sees the latest publish. Any
        // outcome other than Found reads as nothing.
        RequestContext context;
        context.version = version;
        auto snapshot = registry.snapshot(context);
        EXPECT_TRUE(snapshot);
        auto got = snapshot->get(context, oid);
        if (!std::holds_alternative<outcome::Found>(got)) {
            return std::nullopt;
        }
        return std::get<outcome::Found>(got).binding.value;
    }

    // These limits are the ones that cut the 40-row publish in InstancesOverTheLimitAreServedCut.
    ManagedObjectRegistry registry{testing::load_mibs(), RegistryLimits{10, 100, 1000, 1000, 1000}};
    std::shared_ptr<InterfacesGroup> group;
};

TEST_F(InterfacesGroupTest, ServesTheFirstSnapshotThroughTheRegistry) {
    EXPECT_EQ(served(if_number), Value::integer(2));
    // An IANAifType beyond RFC1213-MIB's first enumeration reads as it is.
    EXPECT_EQ(served(if_entry.appended({3, 2})), Value::integer(209));
    EXPECT_EQ(served(if_entry.appended({9, 2})), Value::time_ticks(0));
}

// Asks the group's tables directly. The call succeeds for every version, but under SNMPv1 it
// yields no value for the Counter64 instance.
TEST_F(InterfacesGroupTest, HidesCounter64FromSnmpV1) {
    struct VersionCase {
        snmp::SnmpVersion version;
        bool served;
    };
    for (const auto c :
         {VersionCase{snmp::SnmpVersion::V1, false}, VersionCase{snmp::SnmpVersion::V2c, true},
          VersionCase{snmp::SnmpVersion::V3, true}}) {
        RequestContext context;
        context.version = c.version;
        const auto got = group->tables()->get(context, if_hc_in_octets.appended(1));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->has_value(), c.served) << snmp::version_name(c.version);
        // Counter32 and every other type are served to every version.
        const auto in_octets = group->tables()->get(context, if_entry.appended({10, 1}));
        ASSERT_TRUE(in_octets);
        EXPECT_EQ(*in_octets, Value::counter32(7));
    }
}

// Index 1 is gone, index 2 changed status and index 3 is new, so both rows present read 80.
// Republishing the same samples at 95 changes nothing and keeps 80.
TEST_F(InterfacesGroupTest, PublishReplacesRowsAndKeepsChangeTimes) {
    ASSERT_TRUE(group->publish({group_sample(2, 2), group_sample(3)}, 80));
    EXPECT_EQ(served(if_number), Value::integer(2));
    EXPECT_EQ(served(if_entry.appended({1, 1})), std::nullopt);
    EXPECT_EQ(served(if_entry.appended({9, 2})), Value::time_ticks(80));
    EXPECT_EQ(served(if_entry.appended({9, 3})), Value::time_ticks(80));

    ASSERT_TRUE(group->publish({group_sample(2, 2), group_sample(3)}, 95));
    EXPECT_EQ(served(if_entry.appended({9, 2})), Value::time_ticks(80));
}

// Each step publishes and then reads ifIndex 2. A grown counter keeps the stamp of 0, and an empty
// publish serves ifNumber 0 and no row. The row that returns at 110 is stamped 110 and keeps that
// stamp at 120.
TEST_F(InterfacesGroupTest, ServedRowsFollowEveryChangeOfTheSamples) {
    auto busy = group_sample(2);
    busy.in_octets = 8;
    struct Step {
        std::vector<InterfaceSample> samples;
        std::uint32_t now;
        std::int32_t count;
        std::optional<Value> in_octets;   // of ifIndex 2
        std::optional<Value> last_change; // of ifIndex 2
    };
    const Step steps[] = {
        // The samples served since creation.
        {{group_sample(1), group_sample(2)}, 80, 2, Value::counter32(7), Value::time_ticks(0)},
        {{group_sample(1), busy}, 90, 2, Value::counter32(8), Value::time_ticks(0)},
        {{}, 100, 0, std::nullopt, std::nullopt},
        {{group_sample(1), group_sample(2)}, 110, 2, Value::counter32(7), Value::time_ticks(110)},
        {{group_sample(1), group_sample(2)}, 120, 2, Value::counter32(7), Value::time_ticks(110)},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.now);
        ASSERT_TRUE(group->publish(step.samples, step.now));
        EXPECT_EQ(served(if_number), Value::integer(step.count));
        EXPECT_EQ(served(if_entry.appended({10, 2})), step.in_octets);
        EXPECT_EQ(served(if_entry.appended({9, 2})), step.last_change);
    }
}

// Two samples with ifIndex 1 are refused, and the row for index 2 is still served. The publish at
// 90 then compares with the creation states, so the unchanged index 1 keeps 0.
TEST_F(InterfacesGroupTest, FailedPublishKeepsWhatIsServed) {
    const auto published = group->publish({group_sample(1, 2), group_sample(1)}, 80);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().kind(), ManagedObjectError::Kind::RegistrationConflict);
    EXPECT_EQ(served(if_entry.appended({1, 2})), Value::integer(2));
    // The row states stayed those of the served snapshot.
    ASSERT_TRUE(group->publish({group_sample(1), group_sample(2)}, 90));
    EXPECT_EQ(served(if_entry.appended({9, 1})), Value::time_ticks(0));
}

// With 40 rows ifNumber is 40, yet ifTable serves index 1 and not index 40, while ifXTable serves
// index 40. SNMPv1 still gets nothing for its Counter64.
TEST_F(InterfacesGroupTest, InstancesOverTheLimitAreServedCut) {
    std::vector<InterfaceSample> many;
    for (std::uint32_t index = 1; index <= 40; ++index) {
        many.push_back(group_sample(index));
    }
    ASSERT_TRUE(group->publish(std::move(many), 80));
    EXPECT_EQ(served(if_number), Value::integer(40));
    // ifTable, the larger table, keeps its first rows; ifXTable fits whole.
    EXPECT_EQ(served(if_entry.appended({1, 1})), Value::integer(1));
    EXPECT_EQ(served(if_entry.appended({1, 40})), std::nullopt);
    EXPECT_EQ(served(if_hc_in_octets.appended(40)), Value::counter64(7));
    EXPECT_EQ(served(if_hc_in_octets.appended(40), snmp::SnmpVersion::V1), std::nullopt);
}

} // namespace
} // namespace quarvel::agent::interfaces

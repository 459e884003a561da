/*
 * Tests HostSystemGroup over the test MIBs, with a temporary directory as the host root. It covers
 * what the group serves before any publish, after a publish and after the device cell changes,
 * which OIDs it ignores, and that it refuses sets. It also covers uptime saturation and the errors
 * of scalar resolution.
 */
#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/framework/table/tests/mibs.hpp"
#include "agent/host/host_system/host_system_group.hpp"
#include "agent/host/host_system/tests/host_system_oids.hpp"

namespace quarvel::agent::host_system {
namespace {

using snmp::Oid;
using snmp::Value;
using test_oids::hr_system;

class HostSystemGroupTest : public ::testing::Test {
protected:
    // Dereferences resolve_scalars' result directly, so the test MIBs must resolve all seven
    // scalars.
    HostSystemGroup group() {
        return HostSystemGroup(*resolve_scalars(agent::testing::loaded_mibs()), initial_load_device,
                               root.path());
    }
    // get must succeed; the optional it returns is what the tests compare.
    std::optional<Value> read(const HostSystemGroup& group, const Oid& oid) {
        auto value = group.get(RequestContext{}, oid);
        EXPECT_TRUE(value);
        return *value;
    }

    // Written by no storage group unless a test does.
    std::shared_ptr<InitialLoadDevice> initial_load_device = std::make_shared<InitialLoadDevice>();
    // The host root; files written into it stand for /proc.
    TempDir root;
};

TEST_F(HostSystemGroupTest, ServesTheInitialSampleBeforeAnyRefresh) {
    root.write("proc/uptime", "12.34 56.78\n");
    const auto served = group();
    // Object numbers 1 to 7 follow the Position order. An uptime of 12.34 seconds serves as 1200
    // ticks, so the fraction is dropped before the multiplication by 100.
    const std::pair<std::uint32_t, std::optional<Value>> cases[] = {
        {1, Value::time_ticks(1200)},
        {2, Value::octet_string(snmp::Bytes{0, 0, 1, 1, 0, 0, 0, 0})},
        {3, std::nullopt}, // no storage group
        {4, Value::octet_string("")},
        {5, Value::gauge32(0)},
        {6, Value::gauge32(0)},
        {7, Value::integer(0)},
    };
    for (const auto& [object, value] : cases) {
        EXPECT_EQ(read(served, hr_system(object)), value) << object;
    }
    EXPECT_EQ(served.instance_oids()->size(), scalar_count);
    EXPECT_EQ(served.descriptor().name, "host-resources-system");
}

TEST_F(HostSystemGroupTest, ServesThePublishedSampleAndTheStorageGroupsDevice) {
    auto served = group();
    // 7, 232 is 0x07E8, the year 2024.
    served.publish(HostSystemSample{.date = {7, 232, 6, 1, 8, 15, 0, 0, '+', 0, 0},
                                    .initial_load_parameters = "ro quiet",
                                    .user_count = 2,
                                    .process_count = 311,
                                    .max_processes = 4194304});
    EXPECT_EQ(read(served, hr_system(2)),
              Value::octet_string(snmp::Bytes{7, 232, 6, 1, 8, 15, 0, 0, '+', 0, 0}));
    EXPECT_EQ(read(served, hr_system(4)), Value::octet_string("ro quiet"));
    EXPECT_EQ(read(served, hr_system(5)), Value::gauge32(2));
    EXPECT_EQ(read(served, hr_system(6)), Value::gauge32(311));
    EXPECT_EQ(read(served, hr_system(7)), Value::integer(4194304));
    EXPECT_EQ(read(served, hr_system(3)), std::nullopt);
    // Writing the cell changes the answer at once, with no new publish.
    initial_load_device->device.replace(1);
    EXPECT_EQ(read(served, hr_system(3)), Value::integer(1));
    // No uptime file: 0, not an error.
    EXPECT_EQ(read(served, hr_system(1)), Value::time_ticks(0));
}

TEST_F(HostSystemGroupTest, AnswersOnlyItsSevenInstances) {
    const auto served = group();
    // No ".0" suffix, an object past the seventh, an extra arc under an instance, and arc 0 of
    // hrSystem: none of these is an instance.
    for (const Oid& absent :
         {Oid{1, 3, 6, 1, 2, 1, 25, 1, 1}, Oid{1, 3, 6, 1, 2, 1, 25, 1, 8, 0},
          Oid{1, 3, 6, 1, 2, 1, 25, 1, 2, 0, 0}, Oid{1, 3, 6, 1, 2, 1, 25, 1, 0}}) {
        EXPECT_EQ(read(served, absent), std::nullopt) << absent;
    }
}

TEST_F(HostSystemGroupTest, RefusesEverySet) {
    const auto served = group();
    const snmp::VarBind binding{hr_system(2), Value::octet_string("x")};
    // prepare_set comes from ManagedObjectProvider; the group is read-only, so the set must be
    // refused.
    const auto refused = served.prepare_set(RequestContext{}, std::span(&binding, 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ManagedObjectError::not_writable());
}

TEST(UptimeHundredths, Saturates) {
    EXPECT_EQ(uptime_hundredths(0), 0u);
    // 42949672 is the largest count whose hundredths still fit in 32 bits; one more saturates.
    EXPECT_EQ(uptime_hundredths(42949672), 4294967200u);
    EXPECT_EQ(uptime_hundredths(42949673), 4294967295u);
    EXPECT_EQ(uptime_hundredths(50000000), 4294967295u);
    EXPECT_EQ(uptime_hundredths(UINT64_MAX), 4294967295u);
}

struct ResolveCase {
    std::string_view name;
    mib::BaseSyntax syntax;
    // Empty means the name must resolve; otherwise it is the exact schema text expected.
    std::string_view error; // empty: resolves
};

TEST(ResolveScalar, ChecksNameKindSyntaxAndAccess) {
    // hrStorageIndex is a table column and hrSystem a group node, so both fail as non-scalars.
    // Asking hrSystemUptime for Integer puts the syntax found into the text.
    const ResolveCase cases[] = {
        {"HOST-RESOURCES-MIB::hrSystemUptime", mib::BaseSyntax::TimeTicks, ""},
        {"HOST-RESOURCES-MIB::hrSystemNothing", mib::BaseSyntax::TimeTicks,
         "required hrSystem object HOST-RESOURCES-MIB::hrSystemNothing is missing or ambiguous"},
        {"HOST-RESOURCES-MIB::hrStorageIndex", mib::BaseSyntax::Integer,
         "required hrSystem object HOST-RESOURCES-MIB::hrStorageIndex is not a scalar"},
        {"HOST-RESOURCES-MIB::hrSystem", mib::BaseSyntax::Integer,
         "required hrSystem object HOST-RESOURCES-MIB::hrSystem is not a scalar"},
        {"HOST-RESOURCES-MIB::hrSystemUptime", mib::BaseSyntax::Integer,
         "HOST-RESOURCES-MIB::hrSystemUptime must use Integer, found TimeTicks"},
        {"TEST-MIB::hiddenScalar", mib::BaseSyntax::Integer, ""},
    };
    for (const auto& [name, syntax, error] : cases) {
        const auto resolved = resolve_scalar(agent::testing::loaded_mibs(), name, syntax);
        if (error.empty()) {
            EXPECT_TRUE(resolved) << name;
            continue;
        }
        ASSERT_FALSE(resolved) << name;
        EXPECT_EQ(resolved.error(), ManagedObjectError::schema(std::string(error))) << name;
    }
    // The resolved OID is the instance, hrSystemDate with ".0" appended, equal to what
    // hr_system(2) gives.
    EXPECT_EQ(*resolve_scalar(agent::testing::loaded_mibs(), "HOST-RESOURCES-MIB::hrSystemDate",
                              mib::BaseSyntax::OctetString),
              hr_system(2));
}

} // namespace
} // namespace quarvel::agent::host_system

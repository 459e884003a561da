/*
 * Tests build_running_software_table, which turns process samples into the hrSWOSIndex scalar and
 * the hrSWRunTable and hrSWRunPerfTable instances, one row per process indexed by pid. The cases
 * cover how the operating-system row is chosen, every column's value, texts cut on character
 * boundaries, numbers capped to Integer32, and duplicate pids refused.
 */
#include <gtest/gtest.h>

#include "agent/framework/table/tests/mibs.hpp"
#include "agent/host/software/running_software_group.hpp"
#include "agent/host/software/tests/software_oids.hpp"

namespace quarvel::agent::software {
namespace {

using snmp::Oid;
using snmp::Value;
using test_oids::perf;
using test_oids::sw_run;

const Oid os_index{1, 3, 6, 1, 2, 1, 25, 4, 1, 0};

// A process with status 3 and every other field left at its default.
ProcessSample sample(std::int32_t pid, std::string name = "p") {
    ProcessSample process;
    process.name = std::move(name);
    process.pid = pid;
    process.run_status = 3;
    return process;
}

class RunningSoftwareTableTest : public ::testing::Test {
protected:
    RunningSoftwareTableTest() {
        auto loaded = load_running_software_columns(mibs);
        EXPECT_TRUE(loaded) << loaded.error();
        columns = std::move(*loaded);
    }

    mib::MibRegistry mibs = agent::testing::load_mibs();
    RunningSoftwareColumns columns;
};

struct OsRowCase {
    std::vector<std::int32_t> pids;
    std::optional<std::int32_t> os;
};

TEST_F(RunningSoftwareTableTest, TheOperatingSystemIsProcessOneElseTheLowest) {
    // Pid 1 is chosen when present, else the lowest positive pid. Pids of 0 and below get no row,
    // so {0} gives an empty table without hrSWOSIndex.
    const OsRowCase cases[] = {
        {{5, 1, 3}, 1}, {{9, 4, 7}, 4}, {{-3, 0, 8}, 8}, {{}, std::nullopt}, {{0}, std::nullopt},
    };
    for (const auto& [pids, os] : cases) {
        std::vector<ProcessSample> samples;
        for (const auto pid : pids) {
            samples.push_back(sample(pid));
        }
        const auto table = build_running_software_table(columns, samples);
        ASSERT_TRUE(table);
        const auto* value = table->find(os_index);
        ASSERT_EQ(value != nullptr, os.has_value()) << ::testing::PrintToString(pids);
        if (!os) {
            EXPECT_EQ(table->size(), 0u);
            continue;
        }
        EXPECT_EQ(*value, Value::integer(*os));
        // hrSWRunType (column 6) is operatingSystem(2) for the chosen row and application(4) for
        // the rest.
        EXPECT_EQ(*table->find(sw_run(6, *os)), Value::integer(2));
        for (const auto pid : pids) {
            if (pid > 0 && pid != *os) {
                EXPECT_EQ(*table->find(sw_run(6, pid)), Value::integer(4));
            }
        }
    }
}

TEST_F(RunningSoftwareTableTest, FillsEveryColumnOfARow) {
    auto process = sample(42, "sshd");
    process.path = "/usr/sbin/sshd";
    process.parameters = "sshd -D";
    process.run_type = run_type_device_driver;
    process.run_status = 1;
    process.cpu_time = 1234;
    process.memory = std::uint64_t{3} << 30;
    const auto table = build_running_software_table(columns, {sample(1, "init"), process});
    ASSERT_TRUE(table);
    // One hrSWOSIndex plus two rows of nine columns each: seven hrSWRun and two hrSWRunPerf.
    EXPECT_EQ(table->size(), 1u + 2 * 9);
    EXPECT_EQ(*table->find(sw_run(1, 42)), Value::integer(42));
    EXPECT_EQ(*table->find(sw_run(2, 42)), Value::octet_string("sshd"));
    // Column 3, the product ID, is zeroDotZero.
    EXPECT_EQ(*table->find(sw_run(3, 42)), Value::object_identifier(Oid{0, 0}));
    EXPECT_EQ(*table->find(sw_run(4, 42)), Value::octet_string("/usr/sbin/sshd"));
    EXPECT_EQ(*table->find(sw_run(5, 42)), Value::octet_string("sshd -D"));
    // A device-driver run type is served as deviceDriver(3).
    EXPECT_EQ(*table->find(sw_run(6, 42)), Value::integer(3));
    EXPECT_EQ(*table->find(sw_run(7, 42)), Value::integer(1));
    EXPECT_EQ(*table->find(perf(1, 42)), Value::integer(1234));
    // Memory is served in kilobytes: 3 × 2^30 / 1024 = 3145728.
    EXPECT_EQ(*table->find(perf(2, 42)), Value::integer(3145728));
}

struct CutCase {
    std::string name;
    std::string path;
    std::uint64_t cpu_time;
    std::uint64_t memory;
    std::string served_name;
    std::string served_path;
    std::int32_t served_cpu;
    std::int32_t served_memory;
};

TEST_F(RunningSoftwareTableTest, CutsTextsOnCharacterBoundariesAndCapsNumbers) {
    // Names are cut to 64 octets and paths to 128; a two-octet é after 63 or 127 ASCII octets
    // would cross the end, so it is dropped whole. Memory in bytes is divided by 1024 and rounded
    // down, so 1023 gives 0; CPU and memory above 2147483647 are capped there.
    const CutCase cases[] = {
        {std::string(70, 'n'), std::string(130, 'p'), 2147483646, 1023, std::string(64, 'n'),
         std::string(128, 'p'), 2147483646, 0},
        {std::string(63, 'n') + "\u00e9", std::string(127, 'p') + "\u00e9", 2147483647,
         std::uint64_t{2147483647} * 1024, std::string(63, 'n'), std::string(127, 'p'), 2147483647,
         2147483647},
        {"x", "", 1ull << 40, ~std::uint64_t{0}, "x", "", 2147483647, 2147483647},
    };
    for (const auto& [name, path, cpu, memory, served_name, served_path, served_cpu,
                      served_memory] : cases) {
        auto process = sample(1, name);
        process.path = path;
        process.cpu_time = cpu;
        process.memory = memory;
        const auto table = build_running_software_table(columns, {process});
        ASSERT_TRUE(table);
        EXPECT_EQ(*table->find(sw_run(2, 1)), Value::octet_string(served_name));
        EXPECT_EQ(*table->find(sw_run(4, 1)), Value::octet_string(served_path));
        EXPECT_EQ(*table->find(perf(1, 1)), Value::integer(served_cpu));
        EXPECT_EQ(*table->find(perf(2, 1)), Value::integer(served_memory));
    }
}

TEST_F(RunningSoftwareTableTest, TwoSamplesOfOneProcessAreAConflict) {
    // The duplicate pid 3 fails the whole table with a registration conflict, even with another
    // pid between the two samples.
    const auto table = build_running_software_table(columns, {sample(3), sample(1), sample(3)});
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error(), ManagedObjectError::registration_conflict(
                                 "duplicate hrSWRunIndex process identifier"));
}

} // namespace
} // namespace quarvel::agent::software

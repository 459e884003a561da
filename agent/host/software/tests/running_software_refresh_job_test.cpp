/*
 * Tests the running-software refresh job against a temporary root that holds a fake /proc and a
 * fake getconf script. The fixture writes stat and cmdline files for pid 1 and pid 300 and a
 * getconf that prints 250 ticks a second. Each test builds a job on that root, runs its refresh
 * and reads instances of the run and performance tables through the job's group. Before the first
 * refresh the tables hold no process rows.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/framework/refresh/tests/clocked_runtime.hpp"
#include "agent/framework/table/tests/mibs.hpp"
#include "agent/host/software/running_software_refresh_job.hpp"
#include "agent/host/software/tests/software_oids.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent::software {
namespace {

using namespace std::chrono_literals;
using snmp::Oid;
using snmp::Value;
using test_oids::perf;
using test_oids::sw_run;

// Counting the pid as field 1, fields 14 and 15 are 300 and 200: the user and system ticks that
// the CPU figures are derived from.
std::string stat_line(std::int32_t pid, std::string_view name, char state) {
    return std::to_string(pid) + " (" + std::string(name) + ") " + state +
           " 1 1 1 0 -1 4194560 0 0 0 0 300 200 0 0 20 0 1 0 100 1000 25 0 0 0\n";
}

// A /proc with init and one program, and a getconf script that prints what the test sets.
class RunningSoftwareJobTest : public testing::ClockedRuntimeTest {
protected:
    RunningSoftwareJobTest() {
        process(1, "init", 'S');
        process(300, "worker", 'R');
        getconf_prints("250");
    }

    void process(std::int32_t pid, std::string_view name, char state) const {
        const auto dir = "proc/" + std::to_string(pid);
        root.write(dir + "/stat", stat_line(pid, name, state));
        // The length 8 is given explicitly so the embedded NULs survive, giving the name, a NUL,
        // "--flag" and a closing NUL.
        root.write(dir + "/cmdline", std::string(name) + std::string("\0--flag\0", 8));
    }
    void getconf_prints(std::string_view output) const {
        const auto file =
            root.write("bin/getconf", "#!/bin/sh\n[ \"$*\" = CLK_TCK ] || exit 3\necho " +
                                          std::string(output) + "\n");
        // Owner read, write and execute, so the job can run the script.
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }

    using Refresh = GroupRefresh<RefreshedTableProvider>;

    Refresh job(bool include_parameters) { return job(include_parameters, registry); }
    Refresh job(bool include_parameters, ManagedObjectRegistry& into) {
        // Points both /proc reading and the getconf run at the temporary tree rather than the
        // host.
        auto created = create_running_software_refresh(
            into, {.interval = 5s, .include_parameters = include_parameters},
            {.root = root.path(), .getconf_program = (root.path() / "bin/getconf").string()},
            clock);
        EXPECT_TRUE(created) << created.error();
        return std::move(*created);
    }
    static std::optional<Value> read(const Refresh& job, const Oid& oid) {
        // The outer result must hold a value; an empty inner optional means no such instance.
        return *job.group->get(RequestContext{}, oid);
    }

    TempDir root;
    ManagedObjectRegistry registry{agent::testing::load_mibs(),
                                   RegistryLimits{10, 100, 100, 1000, 100}};
};

struct IncludedParametersCase {
    bool include;
    std::string parameters;
};

TEST_F(RunningSoftwareJobTest, ServesTheProcessTable) {
    const IncludedParametersCase cases[] = {{false, ""}, {true, "--flag"}};
    for (const auto& [include, parameters] : cases) {
        // Each case registers its job in a registry of its own, so the two jobs the loop creates
        // never share one.
        ManagedObjectRegistry fresh{agent::testing::load_mibs(),
                                    RegistryLimits{10, 100, 100, 1000, 100}};
        const auto refreshed = job(include, fresh);
        // No process rows exist until the first refresh.
        EXPECT_FALSE(read(refreshed, sw_run(1, 300)));
        ASSERT_TRUE(run(refreshed.job->refresh())) << include;
        // hrSWOSIndex gives init's pid, 1.
        EXPECT_EQ(read(refreshed, Oid{1, 3, 6, 1, 2, 1, 25, 4, 1, 0}), Value::integer(1));
        EXPECT_EQ(read(refreshed, sw_run(2, 300)), Value::octet_string("worker"));
        EXPECT_EQ(read(refreshed, sw_run(5, 300)), Value::octet_string(parameters)) << include;
        // Status 1 for a process in state R.
        EXPECT_EQ(read(refreshed, sw_run(7, 300)), Value::integer(1));
        // (300 + 200) ticks at 250 a second.
        EXPECT_EQ(read(refreshed, perf(1, 300)), Value::integer(200));
    }
}

TEST_F(RunningSoftwareJobTest, AFailingGetconfCountsAHundredTicksASecond) {
    const auto file = root.write("bin/getconf", "#!/bin/sh\nexit 1\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    const auto refreshed = job(false);
    ASSERT_TRUE(run(refreshed.job->refresh()));
    // 500 ticks at the fallback 100 a second are 5 s, which is 500 hundredths.
    EXPECT_EQ(read(refreshed, perf(1, 300)), Value::integer(500));
}

TEST_F(RunningSoftwareJobTest, AProcessThatExitedVanishesAtTheNextRefresh) {
    const auto refreshed = job(false);
    ASSERT_TRUE(run(refreshed.job->refresh()));
    // Removing the directory stands for process 300 exiting; 301 appears in state Z.
    std::filesystem::remove_all(root.path() / "proc/300");
    process(301, "new", 'Z');
    ASSERT_TRUE(run(refreshed.job->refresh()));
    EXPECT_FALSE(read(refreshed, sw_run(2, 300)));
    EXPECT_EQ(read(refreshed, sw_run(2, 301)), Value::octet_string("new"));
    // Status 4 for a process in state Z.
    EXPECT_EQ(read(refreshed, sw_run(7, 301)), Value::integer(4));
    const auto oids = refreshed.group->instance_oids();
    ASSERT_TRUE(oids);
    // One scalar, plus nine instances each for pids 1 and 301; none remain for 300.
    EXPECT_EQ(oids->size(), 1u + 2 * 9);
}

} // namespace
} // namespace quarvel::agent::software

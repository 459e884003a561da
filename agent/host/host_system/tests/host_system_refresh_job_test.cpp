/*
 * Tests the host-system refresh against a fake host built in a temporary directory. The fake host
 * has a /proc tree, boot files, and `date` and `who` shell scripts whose output each test can
 * change. The collector is called directly to check the sample's fields. The job made by
 * create_host_system_refresh is run to check what the registry serves after good and failed
 * refreshes, and when the periodic task fires on the test clock.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/framework/refresh/tests/clocked_runtime.hpp"
#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/table/tests/mibs.hpp"
#include "agent/host/host_system/host_system_refresh_job.hpp"
#include "agent/host/host_system/tests/host_system_oids.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent::host_system {
namespace {

using namespace std::chrono_literals;
using snmp::Oid;
using snmp::Value;
using test_oids::hr_system;

// A host: /proc with three processes (pid 0 is none), its boot files, and `date` and `who`
// scripts that answer what the test sets.
class HostSystemJobTest : public testing::ClockedRuntimeTest {
protected:
    // The tests expect a process count of 3, so the self and sys directories created beside the
    // numeric pid directories are not counted as processes.
    HostSystemJobTest() {
        for (const auto* pid : {"1", "42", "4711"}) {
            std::filesystem::create_directories(root.path() / "proc" / pid);
        }
        std::filesystem::create_directories(root.path() / "proc/self");
        std::filesystem::create_directories(root.path() / "proc/sys");
        root.write("proc/cmdline", "root=/dev/sda2 ro quiet\n");
        root.write("proc/sys/kernel/threads-max", "4194304\n");
        date_prints("2024-06-01T08:15:00+0200");
        who_prints("alice pts/0\n\n  \nbob pts/1\r\n");
    }

    // The date script checks that it was asked for the agent's format.
    void date_prints(std::string_view output) {
        // Any other argument makes the script exit with 3, so a change in the requested format
        // shows up as a failed date rather than as a wrong value.
        script("date", fmt::format("[ \"$1\" = '+%Y-%m-%dT%H:%M:%S%z' ] || exit 3\n"
                                   "printf '%s' '{}'\n",
                                   output));
    }
    void who_prints(std::string_view output) {
        // The script fails when given any argument, so the collector must run who with none.
        script("who", fmt::format("[ $# -eq 0 ] || exit 3\nprintf '{}'\n", output));
    }
    void script(const std::string& name, const std::string& body) {
        const auto file = root.write("bin/" + name, "#!/bin/sh\n" + body);
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }

    using Refresh = GroupRefresh<HostSystemGroup>;

    HostSystemSources sources() const {
        return {.root = root.path(),
                .date_program = (root.path() / "bin/date").string(),
                .who_program = (root.path() / "bin/who").string()};
    }
    // Registers the group in the fixture's registry with a 5 s refresh interval, driven by the
    // test clock.
    Refresh job() {
        auto created = create_host_system_refresh(registry, std::make_shared<InitialLoadDevice>(),
                                                  5s, sources(), clock);
        EXPECT_TRUE(created) << created.error();
        return std::move(*created);
    }
    std::optional<Value> read(const Refresh& job, std::uint32_t object) {
        return *job.group->get(RequestContext{}, hr_system(object));
    }

    TempDir root;
    ManagedObjectRegistry registry{agent::testing::load_mibs(),
                                   RegistryLimits{10, 100, 100, 1000, 100}};
};

TEST_F(HostSystemJobTest, RefreshCollectsEveryValueOfTheSample) {
    HostSystemCollector collector(sources());
    const auto sample = collector.collect();
    ASSERT_TRUE(sample) << sample.error();
    // The DateAndTime of the scripted date: 7 and 232 give the year 2024 (7 * 256 + 232). Then
    // come the month, day, hour, minute, second and deci-seconds, and finally '+', 2, 0 for the
    // +0200 offset.
    EXPECT_EQ(sample->date, (snmp::Bytes{7, 232, 6, 1, 8, 15, 0, 0, '+', 2, 0}));
    EXPECT_EQ(sample->initial_load_parameters, "root=/dev/sda2 ro quiet");
    EXPECT_EQ(sample->user_count, 2u);
    EXPECT_EQ(sample->process_count, 3u);
    EXPECT_EQ(sample->max_processes, 4194304);
}

TEST_F(HostSystemJobTest, RefreshCutsTheCommandLineOnACharacterBoundary) {
    // 127 octets, then a two-octet character across octet 128, then more.
    HostSystemCollector collector(sources());
    // The two octets of é sit at positions 128 and 129, so cutting at 128 octets would split it.
    // The whole character is dropped and 127 octets remain, while 300 one-octet characters are cut
    // at exactly 128.
    root.write("proc/cmdline", std::string(127, 'a') + "\u00e9" + std::string(170, 'b'));
    const auto sample = collector.collect();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->initial_load_parameters, std::string(127, 'a'));
    root.write("proc/cmdline", std::string(300, 'c'));
    EXPECT_EQ(collector.collect()->initial_load_parameters, std::string(128, 'c'));
}

TEST_F(HostSystemJobTest, WhoFailingCountsNoUsers) {
    // A failing who is not a collection error: the sample still succeeds, with no users counted.
    script("who", "exit 1\n");
    const auto sample = HostSystemCollector(sources()).collect();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->user_count, 0u);
}

struct DateFailureCase {
    std::string_view label;
    std::string date_script;
    ManagedObjectError error;
};

TEST_F(HostSystemJobTest, ABadDateFailsTheRefreshAndKeepsThePreviousSample) {
    const auto refreshed = job();
    // The first refresh publishes the fixture's sample, which every case below must still find
    // served.
    ASSERT_TRUE(run(refreshed.job->refresh()));
    const DateFailureCase cases[] = {
        {"unparsable", "echo 2023-02-29T10:00:00+0000\n",
         ManagedObjectError::resource_unavailable()},
        {"failing", "exit 1\n", ManagedObjectError::resource_unavailable()},
        {"missing", "", ManagedObjectError::resource_unavailable()},
    };
    for (const auto& [label, body, error] : cases) {
        if (body.empty()) {
            std::filesystem::remove(root.path() / "bin/date");
        } else {
            script("date", body);
        }
        // The other sources change too, so the unchanged values below show that no part of the new
        // sample was published, not just the date.
        root.write("proc/cmdline", "changed");
        who_prints("");
        const auto published = run(refreshed.job->refresh());
        ASSERT_FALSE(published) << label;
        EXPECT_EQ(published.error(), error) << label;
        // Objects 2, 4, 5, 6 and 7 still hold the first sample's date, command line, user count,
        // process count and thread limit.
        EXPECT_EQ(read(refreshed, 2),
                  Value::octet_string(snmp::Bytes{7, 232, 6, 1, 8, 15, 0, 0, '+', 2, 0}))
            << label;
        EXPECT_EQ(read(refreshed, 4), Value::octet_string("root=/dev/sda2 ro quiet")) << label;
        EXPECT_EQ(read(refreshed, 5), Value::gauge32(2)) << label;
        EXPECT_EQ(read(refreshed, 6), Value::gauge32(3)) << label;
        EXPECT_EQ(read(refreshed, 7), Value::integer(4194304)) << label;
    }
}

TEST_F(HostSystemJobTest, ProcessesThatExitedAreNoLongerCounted) {
    HostSystemCollector collector(sources());
    EXPECT_EQ(collector.collect()->process_count, 3u);
    std::filesystem::remove(root.path() / "proc/42");
    std::filesystem::create_directories(root.path() / "proc/5000");
    std::filesystem::create_directories(root.path() / "proc/5001");
    // Removing one pid and adding two gives 3 - 1 + 2 = 4, so each collect counts the directories
    // afresh instead of reusing the earlier count.
    EXPECT_EQ(collector.collect()->process_count, 4u);
}

TEST_F(HostSystemJobTest, CreateRegistersTheSevenScalars) {
    const auto refreshed = job();
    const RequestContext context;
    std::size_t budget = 100;
    // A walk from the first scalar's instance that lands on the second's shows that the group's
    // instances are in the registry snapshot once job() returns.
    const auto next =
        registry.snapshot(context)->get_next_with_budget(context, hr_system(1), budget);
    ASSERT_TRUE(std::holds_alternative<outcome::Found>(next));
    EXPECT_EQ(std::get<outcome::Found>(next).binding.name, hr_system(2));
}

TEST_F(HostSystemJobTest, ThePeriodicTaskPublishesOneIntervalAfterItStarts) {
    const auto refreshed = job();
    auto task = spawn_refresh_job(executor(), refreshed.job);
    // Waiting until the task sleeps makes sure the 5 s tick below is the one it is waiting on.
    clock.wait_for_sleepers(1);
    EXPECT_EQ(read(refreshed, 7), Value::integer(0));
    clock.tick(5s);
    // The publish happens on the task after the tick, so the value is polled until it arrives.
    EXPECT_TRUE(runtime::testing::eventually_equal([&] { return read(refreshed, 7); },
                                                   Value::integer(4194304)));
    task.abort();
    // The task ends before the clock and the host it reads go away.
    EXPECT_FALSE(run(task.join())); // ended by the abort
}

} // namespace
} // namespace quarvel::agent::host_system

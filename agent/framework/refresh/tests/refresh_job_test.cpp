#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/core/tests/log_capture.hpp"
#include "agent/framework/refresh/periodic_group.hpp"
#include "agent/framework/refresh/tests/clocked_runtime.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent {
namespace {

using namespace std::chrono_literals;
using runtime::testing::eventually;

constexpr auto period = 5s;

// What a counting job's collector and publisher share with the test.
struct Counter {
    // Every other publish is refused when set.
    bool odd_publishes_fail = false;
    // While set, a collection waits on its blocking thread until it is cleared.
    std::atomic<bool> hold = false;
    // While set, a publish waits until it is cleared.
    std::atomic<bool> hold_publish = false;
    std::atomic<int> started = 0;
    std::atomic<int> collected = 0;
    std::atomic<int> publishing = 0;
    std::atomic<int> published = 0;
    // The stamp of the last publish, in TimeTicks since the clock's start.
    std::atomic<std::uint32_t> stamped = 0;

    friend std::ostream& operator<<(std::ostream& out, const Counter& counter) {
        return out << "started " << counter.started << ", collected " << counter.collected
                   << ", publishing " << counter.publishing << ", published " << counter.published;
    }
};

// Lets go what waits on `held`.
void release(std::atomic<bool>& held) {
    held = false;
    held.notify_all();
}

// Waits until the `count` of `counter` reaches `value`: success when it is `value` then. A count
// that went past it fails at once, and the failure shows every count.
::testing::AssertionResult reaches(const Counter& counter, std::atomic<int> Counter::*count,
                                   int value) {
    const auto& watched = counter.*count;
    if (eventually([&] { return watched >= value; }) && watched == value) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "waited for a count of " << value << "; saw " << counter;
}

// A group whose sample is the number of its collection.
std::shared_ptr<const PeriodicJob> counting_job(RefreshClock& clock, StartUpRefresh start_up,
                                                std::shared_ptr<Counter> counter,
                                                std::optional<runtime::Duration> time_limit = {}) {
    return std::make_shared<const PeriodicGroup<int>>(
        GroupSchedule{.name = "counting",
                      .clock = clock,
                      .start = RefreshClock::TimePoint(),
                      .period = period,
                      .start_up = start_up},
        Collect<int>{.run = [counter]() -> ManagedResult<int> {
                         ++counter->started;
                         counter->hold.wait(true);
                         return ++counter->collected;
                     },
                     .time_limit = time_limit},
        [counter](int sample, std::uint32_t now) -> ManagedResult<void> {
            ++counter->publishing;
            counter->hold_publish.wait(true);
            counter->stamped = now;
            counter->published = sample;
            if (counter->odd_publishes_fail && sample % 2 == 1) {
                return std::unexpected(ManagedObjectError::resource_unavailable());
            }
            return {};
        });
}

// TimeTicks after `ticks` periods.
std::uint32_t stamp_after(int ticks) {
    return uptime_ticks(ticks * period);
}

struct ScheduleCase {
    std::string_view label;
    StartUpRefresh start_up;
    // Publishes done when the task first sleeps.
    int before_first_tick;
    friend void PrintTo(const ScheduleCase& c, std::ostream* out) { *out << c.label; }
};

class RefreshJobSchedule : public testing::ClockedRuntimeTest,
                           public ::testing::WithParamInterface<ScheduleCase> {};

// Every other publish is refused; the job goes on all the same.
TEST_P(RefreshJobSchedule, PublishesOncePerPeriodWhateverThePublishGives) {
    const auto& c = GetParam();
    const auto counter = std::make_shared<Counter>();
    counter->odd_publishes_fail = true;
    auto task = spawn_refresh_job(executor(), counting_job(clock, c.start_up, counter));
    EXPECT_TRUE(reaches(*counter, &Counter::published, c.before_first_tick));
    for (int tick = 1; tick <= 4; ++tick) {
        clock.tick(period);
        EXPECT_TRUE(reaches(*counter, &Counter::published, c.before_first_tick + tick)) << tick;
        EXPECT_EQ(counter->stamped.load(), stamp_after(tick)) << tick;
    }

    task.abort();
    const auto ended = run(task.join());
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().kind(), runtime::TaskFailure::Kind::Cancelled);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefreshJobSchedule,
                         ::testing::Values(ScheduleCase{"sleeps_first", StartUpRefresh::None, 0},
                                           ScheduleCase{"refreshes_at_start",
                                                        StartUpRefresh::WhenTaskStarts, 1}));

class RefreshJobTest : public testing::ClockedRuntimeTest {
protected:
    // A test that failed midway lets its collections and publishes end, and the runtime with them.
    void TearDown() override {
        release(counter->hold);
        release(counter->hold_publish);
        ClockedRuntimeTest::TearDown();
    }

    // Moves the clock one period on, once the job sleeps, and waits for the job to take the tick.
    void tick() { clock.tick(period); }

    testing::LogCapture log;
    std::shared_ptr<Counter> counter = std::make_shared<Counter>();
};

// A collection that takes many periods is published when it ends; the ticks during it are
// skipped, with one warn line a minute, and the first tick after it collects again.
TEST_F(RefreshJobTest, ASlowCollectionIsPublishedAndTheTicksDuringItAreSkipped) {
    auto task = spawn_refresh_job(executor(), counting_job(clock, StartUpRefresh::None, counter));
    const std::string skipped = "WARN  quarvel_snmp_agent::managed_object - skipping counting "
                                "collection: the previous run is still running";
    counter->hold = true;
    tick();
    for (int skip = 0; skip < 3; ++skip) {
        tick();
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{skipped});
    EXPECT_EQ(counter->collected, 0);

    release(counter->hold);
    EXPECT_TRUE(reaches(*counter, &Counter::published, 1));
    EXPECT_EQ(counter->stamped.load(), stamp_after(4));
    tick();
    EXPECT_TRUE(reaches(*counter, &Counter::published, 2));

    // Skipped ticks for more than a minute: one more line.
    counter->hold = true;
    tick();
    for (int skip = 0; skip < 13; ++skip) {
        tick();
    }
    EXPECT_EQ(log.lines(), (std::vector<std::string>{skipped, skipped}));
    release(counter->hold);
    EXPECT_TRUE(reaches(*counter, &Counter::published, 3));
    task.abort();
    (void)run(task.join());
}

// A run in flight, first within its time limit and then past it on its blocking thread, is one
// flight: the ticks during it are skipped with one warn line a minute, whatever keeps it busy.
TEST_F(RefreshJobTest, ATickIsSkippedWithOneLineWhileTheRunIsCollectingOrPastItsTimeLimit) {
    const auto job = counting_job(clock, StartUpRefresh::None, counter, 2 * period);
    auto task = spawn_refresh_job(executor(), job);
    counter->hold = true;
    tick();
    ASSERT_TRUE(reaches(*counter, &Counter::started, 1));
    clock.wait_for_sleepers(2); // the task and the run's time limit
    tick();                     // skipped: the refresh still waits for its collection
    tick();                     // skipped as the time limit passes: the refresh gives up its run
    for (int skip = 0; skip < 4; ++skip) {
        tick(); // skipped: the run goes on on its blocking thread
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN  quarvel_snmp_agent::managed_object - "
                                                    "skipping counting collection: the previous "
                                                    "run is still running"});
    EXPECT_EQ(counter->started, 1);

    release(counter->hold);
    ASSERT_TRUE(reaches(*counter, &Counter::collected, 1));
    // The run's flight ends once its blocking work has returned: a claim succeeds then (the task
    // sleeps, and the claim is let go at once), and the next tick collects again.
    ASSERT_TRUE(eventually([&] { return job->claim().has_value(); })) << *counter;
    tick();
    EXPECT_TRUE(reaches(*counter, &Counter::published, 2));
    EXPECT_EQ(log.lines().size(), 1u);
    task.abort();
    (void)run(task.join());
}

// A publish that lasts until the next collection runs does not end that collection's flight.
TEST_F(RefreshJobTest, TicksAreSkippedWhileACollectionRunsWhateverEarlierPublishesDo) {
    auto task = spawn_refresh_job(executor(), counting_job(clock, StartUpRefresh::None, counter));
    counter->hold = true;
    counter->hold_publish = true;
    tick();
    tick(); // skipped, with the warn line
    release(counter->hold);
    ASSERT_TRUE(reaches(*counter, &Counter::publishing, 1));
    counter->hold = true;
    tick(); // the first publish is still held: the second collection runs beside it
    ASSERT_TRUE(reaches(*counter, &Counter::started, 2));
    release(counter->hold_publish);
    EXPECT_TRUE(reaches(*counter, &Counter::published, 1));
    tick(); // skipped: the second collection still runs
    EXPECT_EQ(counter->started, 2);
    EXPECT_EQ(log.lines().size(), 1u);
    release(counter->hold);
    EXPECT_TRUE(reaches(*counter, &Counter::published, 2));
    task.abort();
    (void)run(task.join());
}

// An abort while a collection runs ends the task; the collection runs on to its end unobserved.
TEST_F(RefreshJobTest, AnAbortedJobPublishesNothingMore) {
    const auto job = counting_job(clock, StartUpRefresh::None, counter);
    counter->hold = true;
    auto task = spawn_refresh_job(executor(), job);
    tick();
    ASSERT_TRUE(reaches(*counter, &Counter::started, 1));
    task.abort();
    EXPECT_FALSE(run(task.join()));
    release(counter->hold);
    // Once the collection has run to its end, a refresh claims it again. The aborted refresh, had
    // it gone on, would have taken the publishing lock before letting go of its claim: it would
    // have published before this refresh does.
    ASSERT_TRUE(eventually([&] { return run(job->refresh()).has_value(); })) << *counter;
    EXPECT_EQ(counter->collected, 2);
    EXPECT_EQ(counter->publishing, 1) << "only the refresh after the abort publishes";
    EXPECT_EQ(counter->published, 2);
}

// Once an aborted job is joined, none of its refreshes runs or sleeps on its clock, however far
// the refresh had gone: one aborted as it starts, one waiting for its collection's time limit.
TEST_F(RefreshJobTest, AJoinedJobLeavesNoSleepOnItsClock) {
    counter->hold = true;
    for (const bool collecting : {false, true}) {
        auto task = spawn_refresh_job(
            executor(), counting_job(clock, StartUpRefresh::None, counter, 2 * period));
        tick();
        if (collecting) {
            clock.wait_for_sleepers(2); // the task and the run's time limit
        }
        task.abort();
        (void)run(task.join());
        EXPECT_EQ(clock.sleepers(), 0u) << (collecting ? "collecting" : "starting");
    }
}

// A job refreshed at binding whose start-up collection gives a set outcome; its other
// collections fail.
std::shared_ptr<const PeriodicJob> start_up_job(std::string name, RefreshClock& clock,
                                                ManagedResult<void> outcome,
                                                std::vector<std::string>& ran) {
    return std::make_shared<const PeriodicGroup<int>>(
        GroupSchedule{.name = name,
                      .clock = clock,
                      .start = RefreshClock::TimePoint(),
                      .period = period,
                      .start_up = StartUpRefresh::AtBinding},
        Collect<int>{.run =
                         [] {
                             return ManagedResult<int>(
                                 std::unexpected(ManagedObjectError::operation_failed()));
                         },
                     .run_at_start_up = [name, &ran]() -> ManagedResult<int> {
                         ran.push_back(name);
                         return 0;
                     }},
        [outcome](int, std::uint32_t) { return outcome; });
}

TEST_F(RefreshJobTest, StartUpRefreshesRunInOrderAndEachFailureIsOneWarnLine) {
    std::vector<std::string> ran;
    const std::vector<std::shared_ptr<const PeriodicJob>> jobs{
        start_up_job("network", clock, ManagedResult<void>{}, ran),
        start_up_job("storage", clock, std::unexpected(ManagedObjectError::resource_unavailable()),
                     ran),
        start_up_job("host system", clock,
                     std::unexpected(ManagedObjectError::invalid_value("bad date")), ran),
        // A group without a start-up refresh at binding is not refreshed.
        std::make_shared<const PeriodicGroup<int>>(
            GroupSchedule{.name = "interfaces",
                          .clock = clock,
                          .start = RefreshClock::TimePoint(),
                          .period = period},
            Collect<int>{.run = [&ran]() -> ManagedResult<int> {
                ran.push_back("interfaces");
                return 0;
            }},
            [](int, std::uint32_t) { return ManagedResult<void>{}; }),
    };
    run(initialize_jobs(jobs));
    EXPECT_EQ(ran, (std::vector<std::string>{"network", "storage", "host system"}));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "WARN  quarvel_snmp_agent::managed_object - start-up refresh of the "
                        "storage group failed: " +
                            ManagedObjectError::resource_unavailable().to_string());
    EXPECT_TRUE(lines[1].ends_with("host system group failed: " +
                                   ManagedObjectError::invalid_value("bad date").to_string()));
}

} // namespace
} // namespace quarvel::agent

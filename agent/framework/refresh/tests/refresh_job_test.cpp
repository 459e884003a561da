#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/core/tests/log_capture.hpp"
#include "agent/framework/refresh/collection.hpp"
#include "agent/framework/refresh/refresh_job.hpp"
#include "agent/framework/refresh/tests/manual_clock.hpp"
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
    // The clock's time of the last publish.
    std::atomic<RefreshClock::TimePoint> stamped{};
};

// A group whose sample is the number of its collection.
class CountingJob final : public RefreshJob<int> {
public:
    CountingJob(RefreshClock& clock, RefreshSchedule schedule, std::shared_ptr<Counter> counter)
        : RefreshJob("counting", clock, schedule), counter_(std::move(counter)),
          collection_(std::make_shared<Collection>("counting", clock)) {}

    asio::awaitable<ManagedResult<int>> collect() const override {
        auto run = collection_->run([counter = counter_]() -> ManagedResult<int> {
            ++counter->started;
            counter->hold.wait(true);
            return ++counter->collected;
        });
        co_return co_await std::move(run);
    }

private:
    ManagedResult<void> publish(int sample, RefreshClock::TimePoint now) const override {
        ++counter_->publishing;
        counter_->hold_publish.wait(true);
        counter_->stamped = now;
        counter_->published = sample;
        if (counter_->odd_publishes_fail && sample % 2 == 1) {
            return std::unexpected(ManagedObjectError::resource_unavailable());
        }
        return {};
    }

    std::shared_ptr<Counter> counter_;
    std::shared_ptr<Collection> collection_;
};

struct ScheduleCase {
    std::string_view label;
    bool refresh_at_start;
    // Publishes done when the task first sleeps.
    int before_first_tick;
    friend void PrintTo(const ScheduleCase& c, std::ostream* out) { *out << c.label; }
};

class RefreshJobSchedule : public runtime::testing::RuntimeTest,
                           public ::testing::WithParamInterface<ScheduleCase> {};

// Every other publish is refused; the job goes on all the same.
TEST_P(RefreshJobSchedule, PublishesOncePerPeriodWhateverThePublishGives) {
    const auto& c = GetParam();
    testing::ManualClock clock;
    const auto counter = std::make_shared<Counter>();
    counter->odd_publishes_fail = true;
    auto task = spawn_refresh_job(
        executor(),
        std::make_shared<CountingJob>(clock, RefreshSchedule{period, c.refresh_at_start}, counter));
    EXPECT_TRUE(eventually([&] { return counter->published == c.before_first_tick; }));
    for (int tick = 1; tick <= 4; ++tick) {
        clock.wait_for_sleepers(1);
        clock.advance(period);
        EXPECT_TRUE(eventually([&] { return counter->published == c.before_first_tick + tick; }))
            << tick;
        EXPECT_EQ(counter->stamped.load(), RefreshClock::TimePoint(tick * period)) << tick;
    }

    task.abort();
    const auto ended = run(task.join());
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().kind(), runtime::TaskFailure::Kind::Cancelled);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefreshJobSchedule,
                         ::testing::Values(ScheduleCase{"sleeps_first", false, 0},
                                           ScheduleCase{"refreshes_at_start", true, 1}));

class RefreshJobTest : public runtime::testing::RuntimeTest {
protected:
    // Moves the clock one period on, once the job sleeps.
    void tick() {
        clock.wait_for_sleepers(1);
        clock.advance(period);
    }

    testing::LogCapture log;
    testing::ManualClock clock;
    std::shared_ptr<Counter> counter = std::make_shared<Counter>();
};

// A collection that takes many periods is published when it ends; the ticks during it are
// skipped, with one warn line a minute, and the first tick after it collects again.
TEST_F(RefreshJobTest, ASlowCollectionIsPublishedAndTheTicksDuringItAreSkipped) {
    auto task = spawn_refresh_job(
        executor(), std::make_shared<CountingJob>(clock, RefreshSchedule{period}, counter));
    const std::string skipped = "WARN  quarvel_snmp_agent::managed_object - skipping counting "
                                "collection: the previous run is still running";
    counter->hold = true;
    tick();
    for (int skip = 0; skip < 3; ++skip) {
        tick();
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{skipped});
    EXPECT_EQ(counter->collected, 0);

    counter->hold = false;
    counter->hold.notify_all();
    EXPECT_TRUE(eventually([&] { return counter->published == 1; }));
    EXPECT_EQ(counter->stamped.load(), RefreshClock::TimePoint(4 * period));
    tick();
    EXPECT_TRUE(eventually([&] { return counter->published == 2; }));

    // Skipped ticks for more than a minute: one more line.
    counter->hold = true;
    tick();
    for (int skip = 0; skip < 13; ++skip) {
        tick();
    }
    EXPECT_EQ(log.lines(), (std::vector<std::string>{skipped, skipped}));
    counter->hold = false;
    counter->hold.notify_all();
    EXPECT_TRUE(eventually([&] { return counter->published == 3; }));
    task.abort();
    (void)run(task.join());
}

// A publish that lasts until the next collection runs does not end that collection's flight.
TEST_F(RefreshJobTest, TicksAreSkippedWhileACollectionRunsWhateverEarlierPublishesDo) {
    auto task = spawn_refresh_job(
        executor(), std::make_shared<CountingJob>(clock, RefreshSchedule{period}, counter));
    const auto release = [](std::atomic<bool>& held) {
        held = false;
        held.notify_all();
    };
    counter->hold = true;
    counter->hold_publish = true;
    tick();
    tick(); // skipped, with the warn line
    release(counter->hold);
    ASSERT_TRUE(eventually([&] { return counter->publishing == 1; }));
    counter->hold = true;
    tick(); // the first publish is still held: the second collection runs beside it
    ASSERT_TRUE(eventually([&] { return counter->started == 2; }));
    release(counter->hold_publish);
    EXPECT_TRUE(eventually([&] { return counter->published == 1; }));
    tick(); // skipped: the second collection still runs
    EXPECT_EQ(counter->started, 2);
    EXPECT_EQ(log.lines().size(), 1u);
    release(counter->hold);
    EXPECT_TRUE(eventually([&] { return counter->published == 2; }));
    task.abort();
    (void)run(task.join());
}

// An abort while a collection runs ends the task; the collection runs on to its end unobserved.
TEST_F(RefreshJobTest, AnAbortedJobPublishesNothingMore) {
    counter->hold = true;
    {
        // The task's handle goes before the runtime.
        auto task = spawn_refresh_job(
            executor(), std::make_shared<CountingJob>(clock, RefreshSchedule{period}, counter));
        tick();
        ASSERT_TRUE(eventually([&] { return counter->started == 1; }));
        task.abort();
        EXPECT_FALSE(run(task.join()));
    }
    counter->hold = false;
    counter->hold.notify_all();
    // Dropping the runtime waits for the blocking collection.
    runtime_.reset();
    EXPECT_EQ(counter->collected, 1);
    EXPECT_EQ(counter->published, 0);
}

// A job whose start-up refresh gives a set outcome.
class StartUpJob final : public PeriodicJob {
public:
    StartUpJob(std::string name, RefreshClock& clock, ManagedResult<void> outcome,
               std::vector<std::string>& ran)
        : PeriodicJob(std::move(name), clock, {period}), outcome_(std::move(outcome)), ran_(ran) {}

    asio::awaitable<ManagedResult<void>> initialize() const override {
        ran_.push_back(name());
        co_return outcome_;
    }
    asio::awaitable<ManagedResult<Publication>> collect_publication() const override {
        co_return std::unexpected(ManagedObjectError::operation_failed());
    }

private:
    ManagedResult<void> outcome_;
    std::vector<std::string>& ran_;
};

TEST_F(RefreshJobTest, StartUpRefreshesRunInOrderAndEachFailureIsOneWarnLine) {
    std::vector<std::string> ran;
    const std::vector<std::shared_ptr<const PeriodicJob>> jobs{
        std::make_shared<StartUpJob>("network", clock, ManagedResult<void>{}, ran),
        std::make_shared<StartUpJob>(
            "storage", clock, std::unexpected(ManagedObjectError::resource_unavailable()), ran),
        std::make_shared<StartUpJob>("host system", clock,
                                     std::unexpected(ManagedObjectError::invalid_value("bad date")),
                                     ran),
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

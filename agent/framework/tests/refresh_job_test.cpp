/*
 * Checks that a refresh job on a ManualClock runs its refresh once per period, optionally once at
 * start. It must keep going when a refresh fails and end as Cancelled after abort. The test
 * advances the clock one period at a time and waits until the job sleeps again before counting
 * refreshes.
 */
#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "agent/framework/refresh_job.hpp"
#include "agent/runtime/tests/support.hpp"
#include "manual_clock.hpp"

namespace quarvel::agent {
namespace {

using namespace std::chrono_literals;

constexpr auto period = 5s;

struct ScheduleCase {
    std::string_view label;
    // When true, the job refreshes once before it first sleeps.
    bool refresh_at_start;
    // Refreshes done when the task first sleeps.
    int before_first_sleep;
    friend void PrintTo(const ScheduleCase& c, std::ostream* out) { *out << c.label; }
};

class RefreshJobSchedule : public runtime::testing::RuntimeTest,
                           public ::testing::WithParamInterface<ScheduleCase> {};

// Every other refresh fails; the job goes on all the same.
TEST_P(RefreshJobSchedule, RefreshesOncePerPeriodWhateverTheRefreshGives) {
    const auto& c = GetParam();
    testing::ManualClock clock;
    std::atomic<int> refreshes = 0;
    auto job = spawn_refresh_job(executor(), clock, {period, c.refresh_at_start},
                                 [&]() -> asio::awaitable<ManagedResult<void>> {
                                     // Refreshes 1, 3, 5 and so on fail with resource_unavailable.
                                     // The counts below show the job carries on after them.
                                     if (++refreshes % 2 == 1) {
                                         co_return std::unexpected(
                                             ManagedObjectError::resource_unavailable());
                                     }
                                     co_return ManagedResult<void>{};
                                 });

    // One sleeper means the job has finished any start refresh and is parked on the clock.
    clock.wait_for_sleepers(1);
    EXPECT_EQ(refreshes, c.before_first_sleep);
    for (int tick = 1; tick <= 3; ++tick) {
        clock.advance(period);
        // The task sleeps again only once the refresh of this period is done.
        clock.wait_for_sleepers(1);
        EXPECT_EQ(refreshes, c.before_first_sleep + tick);
    }

    job.abort();
    // After abort, join gives an error rather than a value, and its kind is Cancelled.
    const auto ended = run(job.join());
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().kind(), runtime::TaskFailure::Kind::Cancelled);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefreshJobSchedule,
                         ::testing::Values(ScheduleCase{"sleeps_first", false, 0},
                                           ScheduleCase{"refreshes_at_start", true, 1}));

} // namespace
} // namespace quarvel::agent

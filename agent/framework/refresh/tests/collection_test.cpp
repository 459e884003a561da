/*
 * Tests a Collection that times its runs on the manual clock. A run gives its collector's result,
 * the collector's own error, or OperationFailed when the collector throws, and none of these logs
 * a line. A run past its time limit gives ResourceUnavailable while its collector still blocks,
 * and later claims are refused with one warn line until that collector returns.
 */
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/core/tests/log_capture.hpp"
#include "agent/framework/refresh/collection.hpp"
#include "agent/framework/refresh/tests/clocked_runtime.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent {
namespace {

using namespace std::chrono_literals;
using runtime::testing::eventually;
using runtime::testing::Gate;

constexpr auto time_limit = 10s;

ManagedResult<int> unavailable() {
    return std::unexpected(ManagedObjectError::resource_unavailable());
}

class CollectionTest : public testing::ClockedRuntimeTest {
protected:
    // One run of `collect` under a claim; ResourceUnavailable when none is given.
    asio::awaitable<ManagedResult<int>> claimed_run(std::function<ManagedResult<int>()> collect) {
        // A refused claim gives the same ResourceUnavailable as a timed-out run, so callers
        // compare one value.
        auto claim = collection_.claim();
        if (!claim) {
            co_return unavailable();
        }
        auto running = collection_.run(*claim, std::move(collect));
        co_return co_await std::move(running);
    }

    testing::LogCapture log_;
    Collection collection_{"fake", clock, time_limit};
};

struct OutcomeCase {
    std::string_view label;
    std::function<ManagedResult<int>()> collect;
    ManagedResult<int> expected;
    friend void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.label; }
};

class CollectionOutcome : public CollectionTest,
                          public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(CollectionOutcome, IsTheCollectorsOwnResultOrOperationFailed) {
    EXPECT_EQ(run(claimed_run(GetParam().collect)), GetParam().expected);
    EXPECT_EQ(run(claimed_run([] { return ManagedResult<int>(2); })), 2)
        << "the run ended: the next one runs";
    EXPECT_TRUE(log_.lines().empty()) << "failures are not logged";
}

// In the third case run catches the exception and gives OperationFailed; the exception's text is
// not kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectionOutcome,
    ::testing::Values(OutcomeCase{"sample", [] { return ManagedResult<int>(7); }, 7},
                      OutcomeCase{"collector_error",
                                  [] {
                                      return ManagedResult<int>(std::unexpected(
                                          ManagedObjectError::invalid_value("bad sample")));
                                  },
                                  std::unexpected(ManagedObjectError::invalid_value("bad sample"))},
                      OutcomeCase{
                          "collector_threw",
                          []() -> ManagedResult<int> { throw std::runtime_error("read failed"); },
                          std::unexpected(ManagedObjectError::operation_failed())}));

TEST_F(CollectionTest, RunPastItsTimeLimitMakesLaterRunsSkipUntilItEnds) {
    Gate started;
    Gate release;
    // The collector blocks on release, so it cannot end the run; only the time limit ends the
    // awaited run.
    auto hung = runtime::spawn(executor(), claimed_run([&] {
                                   started.open();
                                   release.wait();
                                   return ManagedResult<int>(1);
                               }));
    started.wait();
    // Waiting for the sleeper makes sure the time-limit sleep is in place before the clock moves,
    // so advancing by exactly time_limit wakes it.
    clock.wait_for_sleepers(1);
    clock.advance(time_limit);
    // The join gives the task's result: ResourceUnavailable, even though the collector is still
    // blocked on release.
    const auto timed_out = run(hung.join());
    ASSERT_TRUE(timed_out);
    EXPECT_EQ(*timed_out, unavailable());

    bool ran = false;
    // The timed-out collector is still in flight, so the claim fails and this collector never
    // runs.
    EXPECT_EQ(run(claimed_run([&] {
                  ran = true;
                  return ManagedResult<int>(2);
              })),
              unavailable());
    EXPECT_FALSE(ran);
    EXPECT_EQ(log_.lines(),
              std::vector<std::string>{"WARN  quarvel_snmp_agent::managed_object - skipping fake "
                                       "collection: the previous run is still running"});

    // The claim is freed only after the blocking collector returns on the pool, not at once on
    // this thread, so the test retries until a run gives 3.
    release.open();
    auto last = unavailable();
    EXPECT_TRUE(eventually([&] {
        last = run(claimed_run([] { return ManagedResult<int>(3); }));
        return last == 3;
    })) << "the last run gave "
        << (last ? std::to_string(*last) : last.error().to_string());
}

} // namespace
} // namespace quarvel::agent

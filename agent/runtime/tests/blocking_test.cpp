/*
 * Tests of run_blocking and run_stoppable jobs on the runtime's blocking pool. Their values and
 * thrown exceptions come back as TaskResult values, and timeout or abort stops the waiting without
 * interrupting the job. They also check that wait_all waits for every operation and that each
 * stoppable job gets a thread of its own. Dropping the runtime must make the stop descriptor of a
 * job that watches it readable. HeldJob and Gate keep a job's thread busy, so a test can see the
 * job still running after its waiter has gone.
 */
#include <atomic>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "agent/runtime/blocking_pool.hpp"
#include "agent/runtime/task.hpp"
#include "agent/runtime/tests/support.hpp"
#include "agent/runtime/time.hpp"
#include "agent/runtime/wait_all.hpp"

namespace quarvel::agent::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Gate;
using testing::liveness_bound;

using BlockingTest = testing::RuntimeTest;

// A blocking job that holds its thread until the gate opens.
struct HeldJob {
    Gate gate;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};

    // The job captures this, so the HeldJob must outlive it; each test lets the job finish before
    // the HeldJob leaves scope.
    auto job() {
        return [this] {
            started.store(true);
            gate.wait();
            finished.store(true);
            return 1;
        };
    }
};

TEST_F(BlockingTest, RunBlockingYieldsTheJobOutcome) {
    EXPECT_EQ(run(run_blocking([] { return 42; })), 42);
    EXPECT_TRUE(run(run_blocking([] {})).has_value());
    // The exception's what() reaches the message through TaskFailure::from, giving "task failed:
    // disk gone".
    auto failed = run(run_blocking([]() -> int { throw std::runtime_error("disk gone"); }));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "task failed: disk gone");
}

TEST_F(BlockingTest, TimeOutLeavesTheJobRunningUnobserved) {
    HeldJob held;
    // The 20ms bound passes while the job waits at the gate, so the outcome is empty.
    auto outcome = run(timeout(20ms, run_blocking(held.job())));
    EXPECT_FALSE(outcome.has_value());
    EXPECT_TRUE(held.started.load());
    EXPECT_FALSE(held.finished.load()) << "the job was not interrupted, it still waits";

    held.gate.open();
    EXPECT_TRUE(eventually([&] { return held.finished.load(); }));
    EXPECT_EQ(run(run_blocking([] { return 2; })), 2) << "the pool serves on";
}

TEST_F(BlockingTest, TimeOutYieldsTheValueOfWorkDoneInTime) {
    auto outcome = run(timeout(liveness_bound, run_blocking([] { return 3; })));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, 3);
    EXPECT_TRUE(run(timeout(liveness_bound, sleep_for(1ms))).has_value());
}

TEST_F(BlockingTest, AbortedTaskLeavesItsBlockingJobRunning) {
    HeldJob held;
    auto handle = spawn(executor(), run_blocking(held.job()));
    // Waits until the job holds a thread, so the abort reaches a task already awaiting the job.
    ASSERT_TRUE(eventually([&] { return held.started.load(); }));
    handle.abort();
    // The join reports Cancelled because TaskControl::failure reports cancelled once aborted_ is
    // set, whatever exception ended the task.
    auto result = run(handle.join());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), TaskFailure::Kind::Cancelled);
    EXPECT_FALSE(held.finished.load());

    held.gate.open();
    EXPECT_TRUE(eventually([&] { return held.finished.load(); }));
}

// The held job can end only if this runs while it waits, so the test hangs unless wait_all runs
// its operations together.
asio::awaitable<std::string> open_later(Gate& gate) {
    co_await asio::post(asio::use_awaitable);
    gate.open();
    co_return "opened";
}

TEST_F(BlockingTest, WaitAllWaitsForEveryOperation) {
    HeldJob held;
    auto [job, slept, text] =
        run(wait_all(run_blocking(held.job()), sleep_for(1ms), open_later(held.gate)));
    EXPECT_EQ(job, 1);
    EXPECT_TRUE(held.finished.load());
    // sleep_for has no value, so its place in the tuple is std::monostate.
    EXPECT_EQ(slept, std::monostate{});
    EXPECT_EQ(text, "opened");
}

TEST_F(BlockingTest, TimeOutAroundWaitAllCancelsEveryOperation) {
    // Both hour-long sleeps must be cancelled for the 10ms timeout to end the wait.
    EXPECT_FALSE(run(timeout(10ms, wait_all(sleep_for(1h), sleep_for(1h)))).has_value());
}

TEST_F(BlockingTest, RunStoppableYieldsTheJobOutcome) {
    EXPECT_EQ(run(run_stoppable([](int stop_fd) { return stop_fd >= 0 ? 42 : 0; })), 42);
    auto failed = run(run_stoppable([](int) -> int { throw std::runtime_error("no command"); }));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "task failed: no command");
}

// Far more held jobs than the blocking pool has threads all run at once, and the pool's own
// work goes on beside them.
TEST_F(BlockingTest, EveryJobGetsAThreadWhileTheBlockingPoolServesOn) {
    constexpr int held = 20;
    Gate release;
    std::atomic<int> started = 0;
    // run_stoppable yields a TaskResult<int>, so the task joins to a nested result: the outer one
    // for the task, the inner one for the job.
    std::vector<TaskHandle<TaskResult<int>>> tasks;
    for (int i = 0; i < held; ++i) {
        tasks.push_back(spawn(executor(), run_stoppable([&](int) {
                                  ++started;
                                  release.wait();
                                  return 1;
                              })));
    }
    EXPECT_TRUE(eventually([&] { return started.load() == held; }));
    // While all 20 stoppable jobs hold threads, a run_blocking job must still complete.
    EXPECT_EQ(run(run_blocking([] { return 7; })), 7);
    release.open();
    for (auto& task : tasks) {
        const auto ended = run(task.join());
        ASSERT_TRUE(ended && *ended);
        EXPECT_EQ(**ended, 1);
    }
}

// A job that watches its stop descriptor ends when the runtime goes; the runtime's destruction
// does not wait for the rest of the job's work.
TEST_F(BlockingTest, DroppingTheRuntimeStopsTheJobsThatWatch) {
    std::atomic<bool> waiting = false;
    std::atomic<bool> stopped = false;
    // The handle is dropped at once: it must not outlive the runtime.
    (void)spawn(executor(), run_stoppable([&](int stop_fd) {
                    pollfd stop{stop_fd, POLLIN, 0};
                    waiting = true;
                    // A timeout of -1 makes poll wait indefinitely; it returns 1 only once the
                    // stop descriptor is readable.
                    stopped = ::poll(&stop, 1, -1) == 1;
                    return 0;
                }));
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    runtime_.reset();
    // Read right after the reset, so the job must have seen its stop descriptor readable by the
    // time the runtime's destruction returns.
    EXPECT_TRUE(stopped.load());
}

} // namespace
} // namespace quarvel::agent::runtime

#include <atomic>
#include <stdexcept>
#include <string>
#include <tuple>
#include <variant>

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
    auto failed = run(run_blocking([]() -> int { throw std::runtime_error("disk gone"); }));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "task failed: disk gone");
}

TEST_F(BlockingTest, TimeOutLeavesTheJobRunningUnobserved) {
    HeldJob held;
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
    ASSERT_TRUE(eventually([&] { return held.started.load(); }));
    handle.abort();
    auto result = run(handle.join());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), TaskFailure::Kind::Cancelled);
    EXPECT_FALSE(held.finished.load());

    held.gate.open();
    EXPECT_TRUE(eventually([&] { return held.finished.load(); }));
}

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
    EXPECT_EQ(slept, std::monostate{});
    EXPECT_EQ(text, "opened");
}

TEST_F(BlockingTest, TimeOutAroundWaitAllCancelsEveryOperation) {
    EXPECT_FALSE(run(timeout(10ms, wait_all(sleep_for(1h), sleep_for(1h)))).has_value());
}

} // namespace
} // namespace quarvel::agent::runtime

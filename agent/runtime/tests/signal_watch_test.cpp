/*
 * Tests of SignalWatch. A stop signal raised before or during a wait is reported, and once seen it
 * completes every later wait. A cancelled wait loses no later signal, and a signal set that cannot
 * be watched makes start fail with invalid_argument.
 */
#include <csignal>

#include <gtest/gtest.h>

#include "agent/runtime/signal_watch.hpp"
#include "agent/runtime/task.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent::runtime {
namespace {

using SignalWatchTest = testing::RuntimeTest;

asio::awaitable<int> wait_twice(SignalWatch& watch) {
    int first = co_await watch.wait();
    int second = co_await watch.wait();
    // Gives -1 when the two waits report different signals.
    co_return first == second ? first : -1;
}

TEST_F(SignalWatchTest, StartedWatchReportsAStopSignalRaisedBeforeTheWait) {
    auto watch = SignalWatch::start(executor());
    ASSERT_TRUE(watch.has_value());
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(run(wait_twice(*watch)), SIGTERM) << "a seen signal completes every later wait";
}

asio::awaitable<int> wait_once(SignalWatch& watch) {
    co_return co_await watch.wait();
}

TEST_F(SignalWatchTest, StartedWatchReportsAStopSignalRaisedDuringTheWait) {
    auto watch = SignalWatch::start(executor());
    ASSERT_TRUE(watch.has_value());
    auto waiting = spawn(executor(), wait_once(*watch));
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_EQ(run(waiting.join()), SIGINT);
}

TEST_F(SignalWatchTest, CancelledWaitLosesNoLaterSignal) {
    auto watch = SignalWatch::start(executor());
    ASSERT_TRUE(watch.has_value());
    EXPECT_FALSE(run(timeout(std::chrono::milliseconds(10), watch->wait())).has_value());
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(run(wait_once(*watch)), SIGTERM);
}

TEST_F(SignalWatchTest, WatchThatCannotBeSetUpIsAnError) {
    // SIGKILL cannot be caught, so the watch cannot be set up.
    auto watch = SignalWatch::start(executor(), {SIGINT, SIGKILL});
    ASSERT_FALSE(watch.has_value());
    EXPECT_EQ(watch.error(), std::errc::invalid_argument);
}

} // namespace
} // namespace quarvel::agent::runtime

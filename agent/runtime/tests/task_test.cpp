/*
 * Exercises the coroutine task runtime: single spawned tasks with join and abort, TaskSet with
 * join_next, abort_all, shutdown and destruction, and the never and timeout helpers. Each test
 * uses the RuntimeTest fixture's executor and drives awaitables to completion with run().
 * Cross-thread progress is polled with eventually(). Helper coroutines give bodies that finish at
 * once, throw after a suspension, or never end. Lifetimes and EndCounter count coroutine frames
 * created and destroyed, so a test can check that aborted or dropped tasks really release their
 * frames.
 */
#include <atomic>
#include <set>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "agent/runtime/never.hpp"
#include "agent/runtime/task.hpp"
#include "agent/runtime/task_set.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Gate;

using TaskTest = testing::RuntimeTest;

// Sleeps for an hour, so within a test it only ends by being cancelled.
asio::awaitable<int> forever() {
    co_await sleep_for(1h);
    co_return 0;
}

// Holds no co_await, so once started it runs straight to its result.
asio::awaitable<int> value(int v) {
    co_return v;
}

// The post suspends once first, so the exception is thrown after the task has already suspended
// and resumed, not on its first step.
asio::awaitable<int> fail(const char* what) {
    co_await asio::post(asio::use_awaitable);
    throw std::runtime_error(what);
}

// Counts the tasks that started and those whose frames are gone, however they ended.
struct Lifetimes {
    // Bumped by each EndCounter constructor.
    std::atomic<int> started{0};
    // Bumped by each EndCounter destructor, so it counts destroyed frames whether they returned,
    // threw or were torn down while suspended.
    std::atomic<int> ended{0};
};

// Lives on a coroutine frame; its constructor and destructor bracket that frame's lifetime in the
// shared Lifetimes.
struct EndCounter {
    explicit EndCounter(Lifetimes& lifetimes) : lifetimes(lifetimes) { lifetimes.started += 1; }
    ~EndCounter() { lifetimes.ended += 1; }
    Lifetimes& lifetimes;
};

// The counter is a local of this frame, so ended rises only when the frame is destroyed, which for
// forever() means cancellation.
asio::awaitable<int> counted_forever(Lifetimes& lifetimes) {
    EndCounter counter(lifetimes);
    co_return co_await forever();
}

// A failed join reports the exception text after "task failed: ", e.g. fail("boom") gives "task
// failed: boom"; a successful one holds the value, here 7.
TEST_F(TaskTest, JoinYieldsTheTaskOutcome) {
    struct Case {
        asio::awaitable<int> (*body)();
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        {[] { return value(7); }, true, ""},
        {[] { return fail("boom"); }, false, "task failed: boom"},
    };
    for (const auto& c : cases) {
        // Each case spawns a fresh task from its own body.
        auto handle = spawn(executor(), c.body());
        auto result = run(handle.join());
        ASSERT_EQ(result.has_value(), c.ok);
        if (c.ok)
            EXPECT_EQ(*result, 7);
        else
            EXPECT_EQ(result.error().message(), c.text);
    }
}

// Busy-waits on the gate without any co_await, so an abort issued during the spin cannot take
// effect before the sleep.
asio::awaitable<void> spin_then_sleep(std::atomic<bool>& started, const Gate& go,
                                      std::atomic<bool>& after_spin,
                                      std::atomic<bool>& after_sleep) {
    started.store(true);
    while (!go.is_open()) {
    }
    after_spin.store(true);
    co_await sleep_for(1h);
    after_sleep.store(true);
}

TEST_F(TaskTest, AbortEndsTheTaskAtItsNextSuspensionPoint) {
    std::atomic<bool> started{false}, after_spin{false}, after_sleep{false};
    Gate go;
    auto handle = spawn(executor(), spin_then_sleep(started, go, after_spin, after_sleep));
    // Abort only once the task is inside its spin, so the abort meets a running task.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    // Aborting before the gate opens means the abort is pending while the body runs on, and it
    // lands at the sleep.
    handle.abort();
    go.open();

    auto result = run(handle.join());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), TaskFailure::Kind::Cancelled);
    EXPECT_EQ(result.error().message(), "task was cancelled");
    // The spin finished despite the abort; only the later sleep was cut.
    EXPECT_TRUE(after_spin.load()) << "the running stretch is not interrupted";
    EXPECT_FALSE(after_sleep.load());
}

// The task has already ended and been joined; the abort that follows must be accepted, and the
// result taken earlier stays 5.
TEST_F(TaskTest, AbortAfterTheEndKeepsTheResult) {
    auto handle = spawn(executor(), value(5));
    auto result = run(handle.join());
    handle.abort();
    EXPECT_EQ(result, 5);
}

// Ten tasks that never end plus two that end at once: the first two join_next calls yield 1 and 2
// in either order, leaving 10; after abort_all each remaining join yields a Cancelled failure, and
// an empty set yields an empty optional.
TEST_F(TaskTest, AbortedSetYieldsFinishedResultsThenCancellations) {
    TaskSet<int> set(executor());
    for (int i = 0; i < 10; ++i)
        set.spawn(forever());
    set.spawn(value(1));
    set.spawn(value(2));
    EXPECT_EQ(set.size(), 12u);

    std::set<int> values;
    for (int i = 0; i < 2; ++i) {
        auto finished = run(set.join_next());
        // The outer optional says a task ended; the inner expected says it succeeded.
        ASSERT_TRUE(finished && *finished);
        values.insert(**finished);
    }
    EXPECT_EQ(values, (std::set<int>{1, 2}));
    EXPECT_EQ(set.size(), 10u);

    set.abort_all();
    for (int i = 0; i < 10; ++i) {
        auto finished = run(set.join_next());
        ASSERT_TRUE(finished && !*finished);
        EXPECT_EQ(finished->error().kind(), TaskFailure::Kind::Cancelled);
    }
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(run(set.join_next()).has_value());
}

// The blocking job waits on the gate off the coroutine, so the task stays pending until the test
// opens it.
asio::awaitable<int> wait_for_gate(const Gate& gate, int v) {
    co_await run_blocking([&gate] { gate.wait(); });
    co_return v;
}

// A join_next cut off by the 10ms timeout must not swallow the result: the task is still pending
// afterward (try_join_next is empty), and once the gate opens a new join_next yields 3.
TEST_F(TaskTest, CancelledJoinLosesNoResult) {
    TaskSet<int> set(executor());
    Gate gate;
    set.spawn(wait_for_gate(gate, 3));
    EXPECT_FALSE(run(timeout(10ms, set.join_next())).has_value());
    EXPECT_FALSE(set.try_join_next().has_value());

    gate.open();
    auto finished = run(set.join_next());
    ASSERT_TRUE(finished && *finished);
    EXPECT_EQ(**finished, 3);
}

// Leaving the scope destroys the set while all eight tasks still sleep; every frame must then be
// destroyed.
TEST_F(TaskTest, DroppingTheSetAbortsItsTasks) {
    Lifetimes lifetimes;
    {
        TaskSet<int> set(executor());
        for (int i = 0; i < 8; ++i)
            set.spawn(counted_forever(lifetimes));
        // Waiting for all eight starts makes the drop hit live frames rather than tasks not yet
        // begun.
        ASSERT_TRUE(eventually([&] { return lifetimes.started.load() == 8; }));
    }
    EXPECT_TRUE(eventually([&] { return lifetimes.ended.load() == 8; }));
}

// Wraps shutdown in an awaitable so run() can drive it.
asio::awaitable<void> shut_down(TaskSet<int>& set) {
    co_await set.shutdown();
}

// Shutdown is awaited to the end, so the ended count is checked once rather than polled.
TEST_F(TaskTest, ShutdownWaitsForEveryAbortedTask) {
    Lifetimes lifetimes;
    TaskSet<int> set(executor());
    for (int i = 0; i < 8; ++i)
        set.spawn(counted_forever(lifetimes));
    ASSERT_TRUE(eventually([&] { return lifetimes.started.load() == 8; }));
    run(shut_down(set));
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(lifetimes.ended.load(), 8);
}

// Two tasks that can only finish together: they must run at the same time.
asio::awaitable<bool> meet(std::atomic<int>& arrived) {
    // Each task counts itself in, then polls for the other; eventually gives true only if both
    // were running at the same time.
    arrived.fetch_add(1);
    co_return eventually([&] { return arrived.load() == 2; });
}

// Spawned from inside a task, with that task's own (strand) executor, as binding and the serve
// loop do.
asio::awaitable<int> meetings_from_a_task() {
    std::atomic<int> arrived{0};
    // The set is built on the calling coroutine's executor, and its tasks must still run in
    // parallel on it.
    TaskSet<bool> set(co_await asio::this_coro::executor);
    set.spawn(meet(arrived));
    set.spawn(meet(arrived));
    int met = 0;
    for (;;) {
        auto finished = co_await set.join_next();
        // An empty optional means the set is drained.
        if (!finished)
            co_return met;
        // A failure counts as 0 through value_or.
        met += finished->value_or(false) ? 1 : 0;
    }
}

TEST_F(TaskTest, TasksSpawnedFromATaskRunInParallel) {
    // Both meetings succeeded, so the two tasks overlapped.
    EXPECT_EQ(run(meetings_from_a_task()), 2);
}

// Races a against b on the caller's executor; wait_for_one cancels the loser, and order[0] names
// the index that finished first, whose value is returned.
asio::awaitable<int> first_of(asio::awaitable<int> a, asio::awaitable<int> b) {
    namespace experimental = asio::experimental;
    auto executor = co_await asio::this_coro::executor;
    auto [order, a_error, a_value, b_error, b_value] =
        co_await experimental::make_parallel_group(
            asio::co_spawn(executor, std::move(a), experimental::deferred),
            asio::co_spawn(executor, std::move(b), experimental::deferred))
            .async_wait(experimental::wait_for_one(), asio::use_awaitable);
    co_return order[0] == 0 ? a_value : b_value;
}

// never() loses the race to value(4), and under a 10ms limit it yields TimedOut, an empty
// expected.
TEST_F(TaskTest, NeverEndsOnlyWhenCancelled) {
    EXPECT_EQ(run(first_of(never<int>(), value(4))), 4);
    EXPECT_FALSE(run(timeout(10ms, never<int>())).has_value());
}

} // namespace
} // namespace quarvel::agent::runtime

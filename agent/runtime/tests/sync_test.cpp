/*
 * Tests of Semaphore and AsyncMutex. Permits go out in request order and holders never exceed the
 * permit count. Close refuses both waiting and later acquires, a cancelled waiter takes no permit,
 * and the mutex stays held across suspension points. GrantLog records, from many threads, the
 * order of grants and the most holders seen at once.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "agent/runtime/async_mutex.hpp"
#include "agent/runtime/semaphore.hpp"
#include "agent/runtime/task_set.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent::runtime {
namespace {

using namespace std::chrono_literals;

using SyncTest = testing::RuntimeTest;

struct GrantLog {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> holders{0};
    std::atomic<int> most_holders{0};

    void hold(int who) {
        {
            std::lock_guard lock(mutex);
            order.push_back(who);
        }
        // now counts this holder too; e.g. two already holding gives 3.
        auto now = holders.fetch_add(1) + 1;
        auto most = most_holders.load();
        // Raises most_holders to now unless another thread already raised it higher; a failed
        // compare_exchange_weak reloads most, so the loop ends once most is at least now.
        while (now > most && !most_holders.compare_exchange_weak(most, now)) {
        }
    }
    void let_go() { holders.fetch_sub(1); }
    std::size_t granted() {
        std::lock_guard lock(mutex);
        return order.size();
    }
};

asio::awaitable<void> take_turn(const Semaphore& semaphore, GrantLog& log, int who) {
    auto permit = co_await semaphore.acquire();
    log.hold(who);
    // Suspends while holding the permit, giving other tasks the chance to overlap if the bound
    // were not kept.
    co_await asio::post(asio::use_awaitable);
    log.let_go();
}

// Queues the waiters in order from one strand while the only permit is held, then lets go.
asio::awaitable<void> queue_in_order(const Semaphore& semaphore, GrantLog& log, int waiters) {
    // Takes the only permit so every spawned waiter has to queue.
    auto held = semaphore.try_acquire();
    auto executor = co_await asio::this_coro::executor;
    for (int who = 0; who < waiters; ++who)
        asio::co_spawn(executor, take_turn(semaphore, log, who), asio::detached);
    held.reset();
    // Waits until every waiter has been granted and let go, so the log is complete before the test
    // reads it.
    while (log.granted() < static_cast<std::size_t>(waiters) || log.holders.load() > 0)
        co_await sleep_for(1ms);
}

TEST_F(SyncTest, SemaphoreGrantsPermitsInRequestOrder) {
    Semaphore semaphore(1);
    GrantLog log;
    run(queue_in_order(semaphore, log, 200));
    std::vector<int> expected(200);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(log.order, expected);
    // Every permit has been returned.
    EXPECT_EQ(semaphore.available(), 1u);
}

asio::awaitable<void> hammer(const Semaphore& semaphore, GrantLog& log, int who, int rounds) {
    for (int i = 0; i < rounds; ++i)
        co_await take_turn(semaphore, log, who);
}

TEST_F(SyncTest, SemaphoreBoundsHoldersUnderLoad) {
    Semaphore semaphore(3);
    GrantLog log;
    TaskSet<void> tasks(executor());
    for (int who = 0; who < 8; ++who)
        tasks.spawn(hammer(semaphore, log, who, 200));
    for (int i = 0; i < 8; ++i) {
        auto finished = run(tasks.join_next());
        ASSERT_TRUE(finished && *finished);
    }
    EXPECT_EQ(log.order.size(), 8u * 200u);
    // With 3 permits, no more than 3 tasks ever hold at once.
    EXPECT_LE(log.most_holders.load(), 3);
    EXPECT_EQ(semaphore.available(), 3u);
}

asio::awaitable<bool> acquire_refused(const Semaphore& semaphore) {
    auto granted = co_await semaphore.acquire();
    // A refused acquire yields an empty result.
    co_return !granted.has_value();
}

TEST_F(SyncTest, ClosedSemaphoreRefusesWaitingAndLaterAcquires) {
    Semaphore semaphore(0);
    auto waiting = spawn(executor(), acquire_refused(semaphore));
    // With no permit, a second acquire is still waiting when the 10ms timeout ends it.
    EXPECT_FALSE(run(timeout(10ms, acquire_refused(semaphore))).has_value());
    semaphore.close();
    // Closing wakes the waiting task with a refusal.
    EXPECT_EQ(run(waiting.join()), true);
    EXPECT_TRUE(run(acquire_refused(semaphore)));
    EXPECT_FALSE(semaphore.try_acquire().has_value());
}

TEST_F(SyncTest, CancelledWaiterTakesNoPermit) {
    Semaphore semaphore(1);
    auto held = semaphore.try_acquire();
    ASSERT_TRUE(held.has_value());
    // The timeout cancels the queued wait, so the released permit must return to the semaphore
    // rather than go to the departed waiter.
    EXPECT_FALSE(run(timeout(10ms, semaphore.acquire())).has_value());
    held.reset();
    EXPECT_EQ(semaphore.available(), 1u);
    EXPECT_TRUE(semaphore.try_acquire().has_value());
}

asio::awaitable<void> increment(const AsyncMutex& mutex, int& counter, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        auto guard = co_await mutex.lock();
        int seen = counter;
        co_await asio::post(asio::use_awaitable);
        // The read and the write straddle a suspension; only the mutex keeps two tasks from
        // reading the same value and losing an increment.
        counter = seen + 1;
    }
}

TEST_F(SyncTest, AsyncMutexSerialisesAcrossSuspensionPoints) {
    AsyncMutex mutex;
    int counter = 0;
    TaskSet<void> tasks(executor());
    for (int i = 0; i < 8; ++i)
        tasks.spawn(increment(mutex, counter, 250));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(run(tasks.join_next()));
    EXPECT_EQ(counter, 8 * 250);
    // Every guard has been released, so the mutex is free.
    EXPECT_TRUE(mutex.try_lock().has_value());
}

} // namespace
} // namespace quarvel::agent::runtime

#include <atomic>
#include <chrono>
#include <cstddef>

#include <gtest/gtest.h>

#include "agent/runtime/job_threads.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Gate;

// Posts `count` jobs that hold their threads until `release` opens.
void post_held(JobThreads& threads, std::size_t count, Gate& release,
               std::atomic<std::size_t>& started) {
    for (std::size_t i = 0; i < count; ++i) {
        threads.post([&](int) {
            ++started;
            release.wait();
        });
    }
}

TEST(JobThreadsTest, StartsThreadsAsJobsComeUpToTheMaximum) {
    JobThreads threads(3);
    EXPECT_EQ(threads.threads(), 0u);
    Gate release;
    std::atomic<std::size_t> started = 0;
    post_held(threads, 5, release, started);
    ASSERT_TRUE(eventually([&] { return started.load() == 3; }));
    EXPECT_EQ(threads.threads(), 3u);
    release.open();
    EXPECT_TRUE(eventually([&] { return started.load() == 5; }));
}

// Idle threads end after the linger time, and a job posted then starts a thread again; the
// threads that ended are joined by the next post or at destruction.
TEST(JobThreadsTest, IdleThreadsEndAndJobsStillRunAfterwards) {
    JobThreads threads(4, 20ms);
    Gate release;
    std::atomic<std::size_t> started = 0;
    post_held(threads, 4, release, started);
    ASSERT_TRUE(eventually([&] { return started.load() == 4; }));
    release.open();
    ASSERT_TRUE(eventually([&] { return threads.threads() == 0; }));
    std::atomic<bool> ran = false;
    threads.post([&](int) { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

} // namespace
} // namespace quarvel::agent::runtime

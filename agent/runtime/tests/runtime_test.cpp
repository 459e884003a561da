/*
 * Tests of Runtime itself. They check that every descriptor it opens is close-on-exec, and that
 * drain lets aborted tasks end and free what their frames hold. They also check that drain returns
 * false for a task that will not end, can be called again, and that the number of I/O threads
 * follows the configuration. Descriptors are listed from /proc/self/fd.
 */
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "agent/runtime/runtime.hpp"
#include "agent/runtime/semaphore.hpp"
#include "agent/runtime/signal_watch.hpp"
#include "agent/runtime/tests/support.hpp"
#include "agent/runtime/time.hpp"

namespace quarvel::agent::runtime {
namespace {

using namespace std::chrono_literals;

std::set<int> open_descriptors() {
    std::set<int> descriptors;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return descriptors;
    while (auto* entry = readdir(dir)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] != '.')
            descriptors.insert(std::stoi(entry->d_name));
    }
    // The directory stream's own descriptor is open while listing, so it is left out.
    descriptors.erase(dirfd(dir));
    closedir(dir);
    return descriptors;
}

asio::awaitable<int> use_timer_and_pool() {
    co_await sleep_for(1ms);
    auto value = co_await run_blocking([] { return 1; });
    co_return value.value_or(0);
}

TEST(RuntimeTest, EveryDescriptorOfTheRuntimeIsCloseOnExec) {
    auto before = open_descriptors();
    auto runtime = Runtime::create({.io_threads = 2, .blocking_threads = 2});
    ASSERT_TRUE(runtime.has_value());
    auto watch = SignalWatch::start((*runtime)->executor());
    ASSERT_TRUE(watch.has_value());
    // Drives a timer and the blocking pool, so the descriptors they need are opened before the
    // check.
    EXPECT_EQ((*runtime)->block_on(use_timer_and_pool()), 1);

    int added = 0;
    for (int fd : open_descriptors()) {
        if (before.contains(fd))
            continue;
        ++added;
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    // At least one descriptor must be new, or the loop checked nothing.
    EXPECT_GT(added, 0);
}

// Waits for a permit of `gate`, which it holds itself: while it waits, the gate's queue holds the
// task and the task holds the gate, and only the task's end breaks that cycle.
asio::awaitable<void> wait_at(std::shared_ptr<const Semaphore> gate,
                              [[maybe_unused]] std::shared_ptr<int> held) {
    auto acquiring = gate->acquire();
    co_await std::move(acquiring);
}

TEST(RuntimeTest, DrainLetsAbortedTasksEndAndFreeWhatTheyHold) {
    auto runtime = *Runtime::create({.io_threads = 2, .blocking_threads = 1});
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = held;
    auto waiting =
        spawn(runtime->executor(), wait_at(std::make_shared<const Semaphore>(0), std::move(held)));
    waiting.abort();
    EXPECT_TRUE(runtime->drain(testing::liveness_bound));
    // The aborted task's frame held the last reference, so a drain that returned true has
    // destroyed it.
    EXPECT_TRUE(watched.expired());
}

TEST(RuntimeTest, DrainGivesUpOnATaskThatDoesNotEndAndCanBeAskedAgain) {
    auto runtime = *Runtime::create({.io_threads = 1, .blocking_threads = 1});
    const auto waiting = spawn(runtime->executor(), wait_at(std::make_shared<const Semaphore>(0),
                                                            std::make_shared<int>(0)));
    // The task is not aborted yet, so drain gives up after 20ms and returns false.
    EXPECT_FALSE(runtime->drain(20ms));
    waiting.abort();
    EXPECT_TRUE(runtime->drain(testing::liveness_bound));
}

TEST(RuntimeTest, StartsTheConfiguredNumberOfIoThreads) {
    auto configured = Runtime::create({.io_threads = 3});
    ASSERT_TRUE(configured.has_value());
    EXPECT_EQ((*configured)->io_threads(), 3u);
    auto per_processor = Runtime::create();
    ASSERT_TRUE(per_processor.has_value());
    // The default creates threads per processor, so there is at least one.
    EXPECT_GE((*per_processor)->io_threads(), 1u);
}

} // namespace
} // namespace quarvel::agent::runtime

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "agent/runtime/runtime.hpp"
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
        if (entry->d_name[0] != '.')
            descriptors.insert(std::stoi(entry->d_name));
    }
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
    EXPECT_EQ((*runtime)->block_on(use_timer_and_pool()), 1);

    int added = 0;
    for (int fd : open_descriptors()) {
        if (before.contains(fd))
            continue;
        ++added;
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    EXPECT_GT(added, 0);
}

TEST(RuntimeTest, StartsTheConfiguredNumberOfIoThreads) {
    auto configured = Runtime::create({.io_threads = 3});
    ASSERT_TRUE(configured.has_value());
    EXPECT_EQ((*configured)->io_threads(), 3u);
    auto per_processor = Runtime::create();
    ASSERT_TRUE(per_processor.has_value());
    EXPECT_GE((*per_processor)->io_threads(), 1u);
}

} // namespace
} // namespace quarvel::agent::runtime

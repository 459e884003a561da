#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "agent/platform/mount_sizer.hpp"

namespace quarvel::agent::platform {
namespace {

using namespace std::chrono_literals;

// A file system that answers only once it is let go, as a FUSE server that hangs does, beside
// ones that answer at once. Counts the calls made on each path. The sizing threads share its
// state, as they may outlive the test.
class Host {
public:
    ~Host() { release(); }

    MountSizer::Measure measure() const {
        return [state = state_](const std::string& path) -> std::optional<Capacity> {
            std::unique_lock lock(state->mutex);
            ++state->calls[path];
            if (path == "/hung") {
                state->released.wait(lock, [&] { return state->free; });
            }
            return Capacity{.total = path.size() * 4096, .available = 4096};
        };
    }

    // Lets the hung file system answer.
    void release() {
        const std::lock_guard lock(state_->mutex);
        state_->free = true;
        state_->released.notify_all();
    }

    int calls(const std::string& path) const {
        const std::lock_guard lock(state_->mutex);
        return state_->calls[path];
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool free = false;
        std::map<std::string, int> calls;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(MountSizer, AHungMountIsLateAndTheOthersAreSized) {
    Host host;
    MountSizer sizer(50ms, host.measure());
    const auto sizes = sizer.size({"/a", "/hung", "/bb"});
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[0].capacity->total, 2u * 4096);
    EXPECT_TRUE(sizes[1].late);
    EXPECT_FALSE(sizes[1].capacity);
    EXPECT_FALSE(sizes[2].late);
    EXPECT_EQ(sizes[2].capacity->total, 3u * 4096);
}

TEST(MountSizer, AHeldCallIsNotMadeAgainUntilItReturns) {
    Host host;
    MountSizer sizer(50ms, host.measure());
    (void)sizer.size({"/hung"});
    for (int round = 0; round < 3; ++round) {
        const auto sizes = sizer.size({"/hung", "/a"});
        EXPECT_TRUE(sizes[0].late);
        EXPECT_TRUE(sizes[1].capacity);
    }
    EXPECT_EQ(host.calls("/hung"), 1);

    host.release();
    // The held call ends on its own thread; the path is sized again once it has.
    std::optional<Capacity> capacity;
    for (int tries = 0; !capacity && tries < 1000; ++tries) {
        capacity = sizer.size({"/hung"})[0].capacity;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(capacity);
    EXPECT_EQ(capacity->total, 5u * 4096);
    EXPECT_EQ(host.calls("/hung"), 2);
}

TEST(MountSizer, CallersSizingThePathsAtOnceShareTheirCalls) {
    Host host;
    MountSizer sizer(50ms, host.measure());
    std::vector<std::vector<MountSize>> sizes(4);
    std::vector<std::thread> callers;
    for (auto& mine : sizes) {
        callers.emplace_back([&] { mine = sizer.size({"/hung", "/a"}); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    for (const auto& mine : sizes) {
        EXPECT_TRUE(mine[0].late);
        ASSERT_TRUE(mine[1].capacity);
        EXPECT_EQ(mine[1].capacity->total, 2u * 4096);
    }
    EXPECT_EQ(host.calls("/hung"), 1);
}

TEST(MountSizer, TheSizerMayGoWhileACallIsHeld) {
    Host host;
    {
        MountSizer sizer(20ms, host.measure());
        EXPECT_TRUE(sizer.size({"/hung"})[0].late);
    }
    host.release();
}

} // namespace
} // namespace quarvel::agent::platform

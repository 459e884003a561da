#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "agent/platform/mount_sizer.hpp"

namespace quarvel::agent::platform {
namespace {

using namespace std::chrono_literals;

// The sizers' time limit where a mount that answers must be sized in time, whatever the load of
// the machine: its thread must have run by then. A pass over a hung mount lasts this long.
constexpr auto limit = 1s;

// A host whose file systems answer at once, but for the paths told to hang: a call made on one
// of them waits until the host lets every hung call go, as a FUSE server that hangs does. Counts
// the calls made on each path. The sizing threads share its state, as they may outlive the test.
class Host {
public:
    ~Host() { release(); }

    MountSizer::Measure measure() const {
        return [state = state_](const std::string& path) -> std::optional<Capacity> {
            std::unique_lock lock(state->mutex);
            ++state->calls[path];
            if (state->hanging.contains(path)) {
                state->released.wait(lock, [&] { return state->free; });
            }
            return Capacity{.total = path.size() * 4096, .available = 4096};
        };
    }

    // Calls made on `path` from now on hang; `answer` ends that for the calls made after it.
    void hang(const std::string& path) {
        const std::lock_guard lock(state_->mutex);
        state_->hanging.insert(path);
    }
    void answer(const std::string& path) {
        const std::lock_guard lock(state_->mutex);
        state_->hanging.erase(path);
    }

    // Lets every hung call return.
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
        std::set<std::string> hanging;
        std::map<std::string, int> calls;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Mounts with IDs from 1 on, mounted at `paths`.
std::vector<MountToSize> mounts_at(const std::vector<std::string>& paths) {
    std::vector<MountToSize> mounts;
    for (const auto& path : paths) {
        mounts.push_back({.mount_id = std::to_string(mounts.size() + 1), .path = path});
    }
    return mounts;
}

// Whether `size` is in time, with the capacity the host gives `path`.
::testing::AssertionResult sized_as(const MountSize& size, const std::string& path) {
    if (size.late || !size.capacity) {
        return ::testing::AssertionFailure() << path << (size.late ? " is late" : " has no size");
    }
    if (size.capacity->total != path.size() * 4096) {
        return ::testing::AssertionFailure() << path << " has " << size.capacity->total;
    }
    return ::testing::AssertionSuccess();
}

std::size_t thread_count() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Polls `condition` for a generous liveness bound: a test that needs it has hung.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(MountSizer, AHungMountIsLateAndTheOthersAreSized) {
    Host host;
    host.hang("/hung");
    MountSizer sizer(limit, host.measure());
    const auto sizes = sizer.size(mounts_at({"/a", "/hung", "/bb"}));
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_TRUE(sized_as(sizes[0], "/a"));
    EXPECT_TRUE(sizes[1].late);
    EXPECT_FALSE(sizes[1].capacity);
    EXPECT_TRUE(sized_as(sizes[2], "/bb"));
}

// Dead mounts cost the pass one limit in all, not one each: the mounts among and behind them
// are still sized, and each dead mount is asked once.
TEST(MountSizer, ManyHungMountsShareOneLimitAndTheOthersAreSized) {
    constexpr int hung = 20;
    constexpr auto long_limit = 2 * limit;
    Host host;
    std::vector<std::string> paths;
    for (int i = 0; i < hung; ++i) {
        paths.push_back("/hung" + std::to_string(i));
        host.hang(paths.back());
        paths.push_back("/ok" + std::to_string(i));
    }
    MountSizer sizer(long_limit, host.measure());
    const auto started = std::chrono::steady_clock::now();
    const auto sizes = sizer.size(mounts_at(paths));
    // A bound against one limit per dead mount (20 limits), not a timing.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10 * long_limit);
    ASSERT_EQ(sizes.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i % 2 == 0) {
            EXPECT_TRUE(sizes[i].late) << paths[i];
        } else {
            EXPECT_TRUE(sized_as(sizes[i], paths[i]));
        }
        EXPECT_EQ(host.calls(paths[i]), 1) << paths[i];
    }
}

TEST(MountSizer, AHeldCallIsNotMadeAgainUntilItReturns) {
    Host host;
    host.hang("/hung");
    MountSizer sizer(limit, host.measure());
    (void)sizer.size(mounts_at({"/hung"}));
    for (int round = 0; round < 3; ++round) {
        const auto sizes = sizer.size(mounts_at({"/hung", "/a"}));
        EXPECT_TRUE(sizes[0].late);
        EXPECT_TRUE(sized_as(sizes[1], "/a"));
    }
    EXPECT_EQ(host.calls("/hung"), 1);

    host.release();
    // The held call ends on its own thread; the mount is sized again once it has.
    MountSize size;
    EXPECT_TRUE(eventually([&] {
        size = sizer.size(mounts_at({"/hung"}))[0];
        return !size.late;
    }));
    EXPECT_TRUE(sized_as(size, "/hung"));
    EXPECT_EQ(host.calls("/hung"), 2);
}

// A held call belongs to its mount: another file system mounted at the path is sized at once,
// while the held one is still answered late.
TEST(MountSizer, AMountReplacedAtItsPathIsSized) {
    Host host;
    host.hang("/m");
    MountSizer sizer(limit, host.measure());
    const MountToSize dead{.mount_id = "7", .path = "/m"};
    EXPECT_TRUE(sizer.size({dead})[0].late);
    host.answer("/m");
    EXPECT_TRUE(sizer.size({dead})[0].late);
    EXPECT_EQ(host.calls("/m"), 1);

    EXPECT_TRUE(sized_as(sizer.size({{.mount_id = "8", .path = "/m"}})[0], "/m"));
    EXPECT_EQ(host.calls("/m"), 2);
}

TEST(MountSizer, CallersSizingTheMountsAtOnceShareTheirCalls) {
    Host host;
    host.hang("/hung");
    MountSizer sizer(limit, host.measure());
    std::vector<std::vector<MountSize>> sizes(4);
    std::vector<std::thread> callers;
    for (auto& mine : sizes) {
        callers.emplace_back([&] { mine = sizer.size(mounts_at({"/hung", "/a"})); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    for (const auto& mine : sizes) {
        EXPECT_TRUE(mine[0].late);
        EXPECT_TRUE(sized_as(mine[1], "/a"));
    }
    EXPECT_EQ(host.calls("/hung"), 1);
}

// Passes over held mounts leave no thread behind but the one each held call holds.
TEST(MountSizer, ThreadsStayOnePerHeldCall) {
    Host host;
    std::vector<std::string> paths{"/a", "/b"};
    for (int i = 0; i < 5; ++i) {
        paths.push_back("/hung" + std::to_string(i));
        host.hang(paths.back());
    }
    const auto before = thread_count();
    MountSizer sizer(limit, host.measure());
    for (int pass = 0; pass < 50; ++pass) {
        EXPECT_TRUE(sized_as(sizer.size(mounts_at(paths))[1], "/b"));
    }
    EXPECT_TRUE(eventually([&] { return thread_count() <= before + 5; }))
        << thread_count() << " threads, " << before << " before";
    EXPECT_EQ(host.calls("/hung0"), 1);
}

TEST(MountSizer, TheSizerMayGoWhileACallIsHeld) {
    Host host;
    host.hang("/hung");
    {
        MountSizer sizer(20ms, host.measure());
        EXPECT_TRUE(sizer.size(mounts_at({"/hung"}))[0].late);
    }
    host.release();
}

} // namespace
} // namespace quarvel::agent::platform

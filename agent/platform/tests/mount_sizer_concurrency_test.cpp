#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include "agent/core/tests/log_capture.hpp"
#include "agent/platform/mount_sizer.hpp"

namespace quarvel::agent::platform {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// The sizers' time limit where a mount that answers must be sized in time, whatever the load of
// the machine: its thread must have run by then. A pass over a hung mount lasts this long.
constexpr auto limit = 1s;

// A host whose file systems answer at once, but for the paths told to hang or to answer late: a
// call made on a hung one waits until the host lets every hung call go, as a FUSE server that
// hangs does. Counts the calls made on each path and those returned. The sizing threads share its
// state, as they may outlive the test.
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
            if (const auto delay = state->delays.find(path); delay != state->delays.end()) {
                const auto until = std::chrono::steady_clock::now() + delay->second;
                lock.unlock();
                std::this_thread::sleep_until(until);
                lock.lock();
            }
            ++state->returned[path];
            return Capacity{.total = path.size() * 4096, .available = 4096};
        };
    }

    // Calls made on `path` from now on hang; `answer` ends that for the calls made after it.
    void hang(const std::string& path) {
        const std::lock_guard lock(state_->mutex);
        state_->hanging.insert(path);
    }
    void hang(const std::vector<std::string>& paths) {
        for (const auto& path : paths) {
            hang(path);
        }
    }
    void answer(const std::string& path) {
        const std::lock_guard lock(state_->mutex);
        state_->hanging.erase(path);
    }
    // Calls made on `path` from now on answer after `delay`.
    void delay(const std::string& path, std::chrono::milliseconds delay) {
        const std::lock_guard lock(state_->mutex);
        state_->delays[path] = delay;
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
    int returned(const std::string& path) const {
        const std::lock_guard lock(state_->mutex);
        return state_->returned[path];
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool free = false;
        std::set<std::string> hanging;
        std::map<std::string, std::chrono::milliseconds> delays;
        std::map<std::string, int> calls;
        std::map<std::string, int> returned;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Starts the sizer's threads as the host does, but refuses every one after the first `allowed`,
// and counts those made and those still running.
class Threads {
public:
    explicit Threads(std::size_t allowed) : state_(std::make_shared<State>(allowed)) {}

    MountSizer::ThreadStarter starter() const {
        return [state = state_](std::function<void()> work) {
            {
                const std::lock_guard lock(state->mutex);
                if (state->made == state->allowed) {
                    return false;
                }
                ++state->made;
                state->peak = std::max(state->peak, ++state->running);
            }
            const bool started = MountSizer::start_detached_thread([state, work = std::move(work)] {
                work();
                const std::lock_guard lock(state->mutex);
                --state->running;
            });
            if (!started) {
                const std::lock_guard lock(state->mutex);
                --state->made;
                --state->running;
            }
            return started;
        };
    }

    void allow(std::size_t allowed) {
        const std::lock_guard lock(state_->mutex);
        state_->allowed = allowed;
    }
    std::size_t made() const {
        const std::lock_guard lock(state_->mutex);
        return state_->made;
    }
    std::size_t running() const {
        const std::lock_guard lock(state_->mutex);
        return state_->running;
    }
    std::size_t peak() const {
        const std::lock_guard lock(state_->mutex);
        return state_->peak;
    }

private:
    struct State {
        explicit State(std::size_t allowed) : allowed(allowed) {}
        std::mutex mutex;
        std::size_t allowed;
        std::size_t made = 0;
        std::size_t running = 0;
        std::size_t peak = 0;
    };
    std::shared_ptr<State> state_;
};

// "`prefix`0" to "`prefix`{count - 1}".
std::vector<std::string> numbered(const std::string& prefix, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(prefix + std::to_string(i));
    }
    return paths;
}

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

// Mounts that answer slowly but within the limit are all sized, wherever they stand: their calls
// run side by side, so none waits behind another.
TEST(MountSizer, SlowMountsThatAnswerInTimeAreAllSized) {
    struct Case {
        const char* name;
        int slow;
        std::chrono::milliseconds answer;
        std::chrono::milliseconds limit;
    };
    // One after another, each case's calls would take several limits.
    const Case cases[] = {
        {"many a little slow", 40, 35ms, 1s},
        {"a few nearly at the limit", 10, 1500ms, 2s},
    };
    for (const auto& [name, slow, answer, case_limit] : cases) {
        SCOPED_TRACE(name);
        Host host;
        auto paths = numbered("/slow", slow);
        for (const auto& path : paths) {
            host.delay(path, answer);
        }
        paths.push_back("/behind");
        const LogCapture log;
        MountSizer sizer(case_limit, host.measure());
        const auto sizes = sizer.size(mounts_at(paths));
        ASSERT_EQ(sizes.size(), paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_TRUE(sized_as(sizes[i], paths[i]));
        }
        EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    }
}

// Many mounts behind dead ones are sized in the same pass, and a dead one is asked once at most.
TEST(MountSizer, MountsBehindManyHungOnesAreSized) {
    constexpr int hung = 100;
    constexpr int healthy = 500;
    Host host;
    auto paths = numbered("/hung", hung);
    host.hang(paths);
    std::ranges::copy(numbered("/ok", healthy), std::back_inserter(paths));
    MountSizer sizer(2 * limit, host.measure());
    const auto sizes = sizer.size(mounts_at(paths));
    ASSERT_EQ(sizes.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i < hung) {
            EXPECT_TRUE(sizes[i].late) << paths[i];
            EXPECT_LE(host.calls(paths[i]), 1) << paths[i];
        } else {
            EXPECT_TRUE(sized_as(sizes[i], paths[i]));
        }
    }
}

// A pass makes no more threads than it has calls to start, and leaves none behind but the ones
// its held calls keep.
TEST(MountSizer, APassMakesNoMoreThreadsThanCalls) {
    Host host;
    host.hang("/hung0");
    host.hang("/hung1");
    Threads threads(1000);
    MountSizer sizer(limit, host.measure(), threads.starter());
    EXPECT_TRUE(sizer.size(mounts_at({"/hung0", "/hung1"}))[1].late);
    EXPECT_EQ(threads.made(), 2u);
    for (int pass = 0; pass < 20; ++pass) {
        ASSERT_TRUE(eventually([&] { return threads.running() == 2; })) << threads.running();
        const auto sizes = sizer.size(mounts_at({"/hung0", "/hung1", "/a"}));
        EXPECT_TRUE(sizes[0].late);
        EXPECT_TRUE(sized_as(sizes[2], "/a"));
    }
    // Each pass has three calls to start: never more than three threads beside the two held.
    EXPECT_LE(threads.peak(), 5u);
}

// When the host refuses a thread, the mounts whose calls have not started are late in that pass
// and sized in the next; the pass waits for no call that did not start.
TEST(MountSizer, ARefusedThreadLeavesTheMountsNotStartedLate) {
    constexpr auto long_limit = 600s;
    Host host;
    Threads threads(0);
    MountSizer sizer(long_limit, host.measure(), threads.starter());
    const auto started = std::chrono::steady_clock::now();
    for (const auto& size : sizer.size(mounts_at({"/a", "/bb"}))) {
        EXPECT_TRUE(size.late);
    }
    // A bound far below the limit, not a timing.
    EXPECT_LT(std::chrono::steady_clock::now() - started, long_limit / 10);

    threads.allow(1000);
    const auto sizes = sizer.size(mounts_at({"/a", "/bb"}));
    EXPECT_TRUE(sized_as(sizes[0], "/a"));
    EXPECT_TRUE(sized_as(sizes[1], "/bb"));
}

// A refusal part way: what was sized is kept, the mounts not started are late, and the next pass
// sizes them.
TEST(MountSizer, ARefusedThreadKeepsWhatWasSized) {
    Host host;
    host.hang("/hung");
    Threads threads(1);
    MountSizer sizer(limit, host.measure(), threads.starter());
    const auto first = sizer.size(mounts_at({"/a", "/hung", "/bb"}));
    EXPECT_TRUE(sized_as(first[0], "/a"));
    EXPECT_TRUE(first[1].late);
    EXPECT_TRUE(first[2].late);
    EXPECT_EQ(host.calls("/bb"), 0);

    threads.allow(1000);
    const auto second = sizer.size(mounts_at({"/a", "/hung", "/bb"}));
    EXPECT_TRUE(sized_as(second[0], "/a"));
    EXPECT_TRUE(second[1].late);
    EXPECT_TRUE(sized_as(second[2], "/bb"));
    EXPECT_EQ(host.calls("/hung"), 1);
}

// A mount that answers after the limit pass after pass warns once, not once a pass.
TEST(MountSizer, AMountLatePassAfterPassWarnsOnce) {
    constexpr auto short_limit = 50ms;
    Host host;
    host.delay("/late", 3 * short_limit);
    const LogCapture log;
    MountSizer sizer(short_limit, host.measure());
    for (int pass = 1; pass <= 3; ++pass) {
        EXPECT_TRUE(sizer.size(mounts_at({"/late"}))[0].late);
        EXPECT_EQ(host.calls("/late"), pass);
        // The next pass asks again only once this call has returned.
        ASSERT_TRUE(eventually([&] { return host.returned("/late") == pass; }));
    }
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("mounted at /late did not return within 50 ms"), std::string::npos)
        << lines[0];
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

// A mount another pass is sizing costs no thread of its own: passes that meet a hung mount while
// its call runs await that call, so it holds one thread however many passes take it.
TEST(MountSizer, PassesAtOnceHoldOneThreadPerHungMount) {
    constexpr int hung = 20;
    Host host;
    auto paths = numbered("/hung", hung);
    host.hang(paths);
    paths.push_back("/a");
    Threads threads(1000);
    // Long enough that the first pass still runs while the others have taken every mount.
    MountSizer sizer(3 * limit, host.measure(), threads.starter());
    std::atomic<bool> first_over = false;
    std::vector<std::vector<MountSize>> sizes(3);
    std::vector<std::thread> passes;
    passes.emplace_back([&] {
        sizes[0] = sizer.size(mounts_at(paths));
        first_over = true;
    });
    ASSERT_TRUE(eventually([&] {
        return std::ranges::all_of(paths, [&](const auto& path) { return host.calls(path) == 1; });
    }));
    const auto made = threads.made();
    for (auto& mine : std::span(sizes).subspan(1)) {
        passes.emplace_back([&] { mine = sizer.size(mounts_at(paths)); });
    }
    // The later passes' threads leave at once: only the first pass's calls hold threads.
    EXPECT_TRUE(eventually([&] { return threads.made() >= made + 2 && threads.running() == hung; }))
        << threads.running();
    EXPECT_FALSE(first_over);
    for (auto& pass : passes) {
        pass.join();
    }
    for (const auto& mine : sizes) {
        EXPECT_TRUE(mine[0].late);
        EXPECT_TRUE(sized_as(mine[hung], "/a"));
    }
    for (int i = 0; i < hung; ++i) {
        EXPECT_EQ(host.calls(paths[i]), 1) << paths[i];
    }
}

// Passes over held mounts leave no thread behind but the one each held call holds.
TEST(MountSizer, ThreadsStayOnePerHeldCall) {
    Host host;
    std::vector<std::string> paths{"/a", "/b"};
    const auto hung = numbered("/hung", 5);
    host.hang(hung);
    std::ranges::copy(hung, std::back_inserter(paths));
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

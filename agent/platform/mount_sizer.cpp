#include "agent/platform/mount_sizer.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "agent/core/log.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent::platform {

namespace {

using SizingClock = std::chrono::steady_clock;

// How long a mount given up on stays quiet: one late pass after another warns once a minute.
constexpr std::chrono::minutes warn_interval{1};

// A mount as calls are told apart: its ID and its path.
using MountKey = std::pair<std::string, std::string>;

MountKey key_of(const MountToSize& mount) {
    return {mount.mount_id, mount.path};
}

} // namespace

namespace detail {

// A call of the measure on one mount. Its fields are guarded by the sizer's mutex.
struct MountSizerCall {
    // A pass ended while it ran: later callers answer late at once.
    bool held = false;
    // Where the size goes besides the caller's pass: other passes that took the mount meanwhile.
    std::vector<std::function<void(const MountSize&)>> awaiting;
};

struct MountSizerState {
    MountSizerState(std::chrono::milliseconds limit, MountSizer::Measure measure,
                    MountSizer::ThreadStarter start_thread)
        : limit(limit), measure(std::move(measure)), start_thread(std::move(start_thread)) {}

    const std::chrono::milliseconds limit;
    const MountSizer::Measure measure;
    const MountSizer::ThreadStarter start_thread;
    support::Mutex mutex;
    // The calls running, one per mount at most.
    std::map<MountKey, std::shared_ptr<MountSizerCall>> calls QUARVEL_GUARDED_BY(mutex);
    // The mounts warned of within the last minute, and when.
    std::map<MountKey, SizingClock::time_point> warned QUARVEL_GUARDED_BY(mutex);
};

} // namespace detail

namespace {

// A call of a pass that is running: the position of its mount, when it began, and whether it
// has run past its patience (then its thread no longer counts against the pool).
struct RunningCall {
    std::size_t at = 0;
    SizingClock::time_point began;
    bool slow = false;
};

// One caller's mounts and their results, shared with the threads that size them.
struct SizingPass {
    SizingPass(std::vector<MountToSize> all, SizingClock::time_point start,
               std::chrono::milliseconds limit)
        : mounts(std::move(all)), deadline(start + limit), results(mounts.size()),
          sized(mounts.size()) {}

    // Whether the caller has all it will get before the deadline: every mount sized, or no
    // thread left to size one after the host refused a thread.
    bool settled() const QUARVEL_REQUIRES(mutex) {
        return done == mounts.size() || (refused && running.empty() && coming == 0);
    }
    std::size_t unstarted() const QUARVEL_REQUIRES(mutex) { return mounts.size() - next; }

    const std::vector<MountToSize> mounts;
    const SizingClock::time_point deadline;
    support::Mutex mutex;
    // Rung when the pass is settled.
    std::condition_variable finished;
    std::vector<MountSize> results QUARVEL_GUARDED_BY(mutex);
    std::vector<bool> sized QUARVEL_GUARDED_BY(mutex);
    // The first mount no thread has taken, and how many have their results.
    std::size_t next QUARVEL_GUARDED_BY(mutex) = 0;
    std::size_t done QUARVEL_GUARDED_BY(mutex) = 0;
    std::vector<RunningCall> running QUARVEL_GUARDED_BY(mutex);
    // The threads counted against the pool: those made that have not taken a mount yet
    // (`coming`), and those whose call has not run past its patience.
    std::size_t pooled QUARVEL_GUARDED_BY(mutex) = 0;
    std::size_t coming QUARVEL_GUARDED_BY(mutex) = 0;
    // The host refused a thread: no more are made in this pass.
    bool refused QUARVEL_GUARDED_BY(mutex) = false;
    // The caller has its results: the threads take no more mounts and keep nothing.
    bool over QUARVEL_GUARDED_BY(mutex) = false;
};

std::shared_ptr<detail::MountSizerCall> running_call(detail::MountSizerState& state,
                                                     const MountToSize& mount)
    QUARVEL_REQUIRES(state.mutex) {
    const auto found = state.calls.find(key_of(mount));
    return found == state.calls.end() ? nullptr : found->second;
}

// Marks the call running on `mount` given up on. True when a warn line is due: no pass had
// given up on the call before, and the mount has not been warned of within the last minute.
bool give_up_on(detail::MountSizerState& state, const MountToSize& mount,
                SizingClock::time_point now) {
    const support::MutexLock lock(state.mutex);
    const auto call = running_call(state, mount);
    if (!call || call->held) {
        return false;
    }
    call->held = true;
    std::erase_if(state.warned,
                  [&](const auto& warned) { return now - warned.second >= warn_interval; });
    return state.warned.try_emplace(key_of(mount), now).second;
}

// A mount a thread of the pass took, and its size: nothing when another pass's call on the mount
// hands the size over.
struct TakenMount {
    std::size_t at = 0;
    std::optional<MountSize> size;
};

// Keeps the size of the mount the calling thread took last, if any, unless the pass is over, and
// gives it the position of the next mount to size; nothing when the thread is to leave the pass: no
// mount is left to start, the pass is over, or its call ran past its patience and the pool is full.
std::optional<std::size_t> next_mount(SizingPass& pass, const std::optional<TakenMount>& taken) {
    const support::MutexLock lock(pass.mutex);
    bool pooled = true;
    if (!taken) {
        --pass.coming;
    } else {
        const auto call = std::ranges::find(pass.running, taken->at, &RunningCall::at);
        pooled = !call->slow;
        pass.running.erase(call);
        if (taken->size && !pass.over) {
            pass.results[taken->at] = *taken->size;
            pass.sized[taken->at] = true;
            ++pass.done;
        }
    }
    if (pass.over || pass.unstarted() == 0 || (!pooled && pass.pooled >= MountSizer::pool_size)) {
        pass.pooled -= pooled ? 1 : 0;
        if (!pass.over && pass.settled()) {
            pass.finished.notify_one();
        }
        return std::nullopt;
    }
    pass.pooled += pooled ? 0 : 1;
    pass.running.push_back({.at = pass.next, .began = SizingClock::now()});
    return pass.next++;
}

// Keeps the size a call of another pass gave the mount at `at`, unless the pass is over.
void hand_over(SizingPass& pass, std::size_t at, const MountSize& size) {
    const support::MutexLock lock(pass.mutex);
    if (pass.over) {
        return;
    }
    pass.results[at] = size;
    pass.sized[at] = true;
    ++pass.done;
    if (pass.settled()) {
        pass.finished.notify_one();
    }
}

// Sizes the mount at `at`. When a call on it is running already, the pass awaits that call's
// size without a thread, or takes it as late when a pass has given up on the call.
std::optional<MountSize> size_mount(detail::MountSizerState& state,
                                    const std::shared_ptr<SizingPass>& pass, std::size_t at) {
    const auto& mount = pass->mounts[at];
    auto call = std::make_shared<detail::MountSizerCall>();
    {
        const support::MutexLock lock(state.mutex);
        if (const auto other = running_call(state, mount)) {
            if (other->held) {
                return MountSize{.capacity = std::nullopt, .late = true};
            }
            other->awaiting.emplace_back(
                [awaiting = std::weak_ptr<SizingPass>(pass), at](const MountSize& size) {
                    if (const auto waiting = awaiting.lock()) {
                        hand_over(*waiting, at, size);
                    }
                });
            return std::nullopt;
        }
        state.calls.emplace(key_of(mount), call);
    }
    const MountSize size{.capacity = state.measure(mount.path), .late = false};
    std::vector<std::function<void(const MountSize&)>> awaiting;
    {
        const support::MutexLock lock(state.mutex);
        state.calls.erase(key_of(mount));
        awaiting.swap(call->awaiting);
    }
    for (const auto& hand : awaiting) {
        hand(size);
    }
    return size;
}

// A sizing thread: sizes mounts of the pass one after another until it is to leave.
void size_mounts(const std::shared_ptr<detail::MountSizerState>& state,
                 const std::shared_ptr<SizingPass>& pass) {
    std::optional<TakenMount> taken;
    while (const auto at = next_mount(*pass, taken)) {
        taken = TakenMount{.at = *at, .size = size_mount(*state, pass, *at)};
    }
}

// Takes the calls that have run past their patience out of the pool, and counts the threads
// to make so that the pool is full again: never more than the mounts no thread will take. The pool
// is `least` threads, or twice the calls that ran past their patience since the last look, so a
// run of dead mounts is passed in a few looks.
std::size_t threads_wanted(SizingPass& pass, SizingClock::time_point now,
                           SizingClock::duration patience, std::size_t least)
    QUARVEL_REQUIRES(pass.mutex) {
    std::size_t slowed = 0;
    for (auto& call : pass.running) {
        if (!call.slow && now >= call.began + patience) {
            call.slow = true;
            --pass.pooled;
            ++slowed;
        }
    }
    if (pass.refused || pass.unstarted() <= pass.coming) {
        return 0;
    }
    const auto pool = std::max(least, 2 * slowed);
    const auto wanted =
        std::min(pool - std::min(pool, pass.pooled), pass.unstarted() - pass.coming);
    pass.pooled += wanted;
    pass.coming += wanted;
    return wanted;
}

// When the caller looks again while mounts wait to start: when the first call still in the pool
// runs past its patience, or a patience from now while the threads made have yet to take their
// mounts; otherwise at the deadline.
SizingClock::time_point next_look(const SizingPass& pass, SizingClock::time_point now,
                                  SizingClock::duration patience) QUARVEL_REQUIRES(pass.mutex) {
    if (pass.refused || pass.unstarted() <= pass.coming) {
        return pass.deadline;
    }
    const auto first = std::ranges::find(pass.running, false, &RunningCall::slow);
    if (first != pass.running.end()) {
        return std::min(pass.deadline, first->began + patience);
    }
    return pass.coming > 0 ? std::min(pass.deadline, now + patience) : pass.deadline;
}

// Makes `count` sizing threads for the pass, outside its lock. When the host refuses one, the
// threads not made are no longer counted, and the pass makes no more: the mounts its threads do
// not reach before the deadline are late.
void make_threads(const std::shared_ptr<detail::MountSizerState>& state,
                  const std::shared_ptr<SizingPass>& pass, std::size_t count) {
    for (std::size_t made = 0; made < count; ++made) {
        if (!state->start_thread([state, pass] { size_mounts(state, pass); })) {
            const support::MutexLock lock(pass->mutex);
            pass->pooled -= count - made;
            pass->coming -= count - made;
            pass->refused = true;
            return;
        }
    }
}

// Ends the pass: a mount without its result is late, and the calls still running on its mounts
// are given up on. The paths to warn of.
std::vector<std::string> end_pass(detail::MountSizerState& state, SizingPass& pass)
    QUARVEL_REQUIRES(pass.mutex) {
    pass.over = true;
    for (std::size_t at = 0; at < pass.mounts.size(); ++at) {
        if (!pass.sized[at]) {
            pass.results[at].late = true;
        }
    }
    const auto now = SizingClock::now();
    std::vector<std::string> to_warn;
    for (std::size_t at = 0; at < pass.next; ++at) {
        if (!pass.sized[at] && give_up_on(state, pass.mounts[at], now)) {
            to_warn.push_back(pass.mounts[at].path);
        }
    }
    return to_warn;
}

// Sizes `mounts` in one pass under the sizer's limit.
std::vector<MountSize> run_pass(const std::shared_ptr<detail::MountSizerState>& state,
                                std::vector<MountToSize> mounts) {
    if (mounts.empty()) {
        return {};
    }
    const auto pass =
        std::make_shared<SizingPass>(std::move(mounts), SizingClock::now(), state->limit);
    // A call this old is taken for a slow one: a mount in a page cache answers in microseconds.
    const auto patience = std::chrono::duration_cast<SizingClock::duration>(state->limit) / 500;
    // One thread first: it sizes a host's ordinary mounts, which answer in microseconds, before the
    // first look; the pool fills from then on while mounts wait.
    std::size_t least = 1;
    std::vector<std::string> to_warn;
    for (;;) {
        std::size_t wanted = 0;
        {
            support::UniqueLock lock(pass->mutex);
            while (!pass->settled()) {
                const auto now = SizingClock::now();
                if (now >= pass->deadline) {
                    break;
                }
                wanted = threads_wanted(*pass, now, patience, least);
                if (wanted > 0) {
                    break;
                }
                lock.wait_until(pass->finished, next_look(*pass, now, patience));
                least = MountSizer::pool_size;
            }
            if (wanted == 0) {
                to_warn = end_pass(*state, *pass);
                break;
            }
        }
        make_threads(state, pass, wanted);
    }
    for (const auto& path : to_warn) {
        log::warn(log::target_managed_object,
                  "sizing the file system mounted at {} did not return within {} ms: it is "
                  "served without its size until the call returns",
                  path, state->limit.count());
    }
    const support::MutexLock lock(pass->mutex);
    return std::move(pass->results);
}

} // namespace

MountSizer::MountSizer(std::chrono::milliseconds limit, Measure measure, ThreadStarter start_thread)
    : state_(std::make_shared<detail::MountSizerState>(limit, std::move(measure),
                                                       std::move(start_thread))) {}

MountSizer& MountSizer::host() {
    static MountSizer sizer;
    return sizer;
}

bool MountSizer::start_detached_thread(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::vector<MountSize> MountSizer::size(std::vector<MountToSize> mounts) {
    // A mount whose call is held is late at once; the pass sizes the others.
    std::vector<MountSize> sizes(mounts.size());
    std::vector<MountToSize> to_size;
    std::vector<std::size_t> positions;
    {
        const support::MutexLock lock(state_->mutex);
        for (std::size_t at = 0; at < mounts.size(); ++at) {
            if (const auto call = running_call(*state_, mounts[at]); call && call->held) {
                sizes[at].late = true;
                continue;
            }
            positions.push_back(at);
            to_size.push_back(std::move(mounts[at]));
        }
    }
    auto sized = run_pass(state_, std::move(to_size));
    for (std::size_t i = 0; i < sized.size(); ++i) {
        sizes[positions[i]] = sized[i];
    }
    return sizes;
}

} // namespace quarvel::agent::platform

#include "agent/platform/mount_sizer.hpp"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "agent/core/log.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent::platform {

namespace detail {

// A call of the measure on one mount. Its fields are guarded by the sizer's mutex.
struct MountSizerCall {
    explicit MountSizerCall(const MountToSize& mount) : mount(mount) {}

    // In the pass of the thread that makes the call, which keeps it alive while the call runs.
    const MountToSize& mount;
    // A pass ended while it ran: later callers answer late at once.
    bool held = false;
    bool returned = false;
    std::optional<Capacity> capacity;
};

struct MountSizerState {
    MountSizerState(std::chrono::milliseconds limit, MountSizer::Measure measure)
        : limit(limit), measure(std::move(measure)) {}

    const std::chrono::milliseconds limit;
    const MountSizer::Measure measure;
    support::Mutex mutex;
    // Rung when a call returns or is given up on.
    std::condition_variable changed;
    // The calls running, at most one per mount.
    std::vector<std::shared_ptr<MountSizerCall>> calls QUARVEL_GUARDED_BY(mutex);
};

} // namespace detail

namespace {

using SizingClock = std::chrono::steady_clock;

// One caller's mounts and their results, shared with the threads that size them.
struct SizingPass {
    SizingPass(std::vector<MountToSize> all, SizingClock::time_point start,
               std::chrono::milliseconds limit)
        : mounts(std::move(all)), deadline(start + limit), results(mounts.size()),
          sized(mounts.size()), progressed(start) {}

    const std::vector<MountToSize> mounts;
    const SizingClock::time_point deadline;
    support::Mutex mutex;
    // Rung when the last mount is sized.
    std::condition_variable finished;
    std::vector<MountSize> results QUARVEL_GUARDED_BY(mutex);
    std::vector<bool> sized QUARVEL_GUARDED_BY(mutex);
    // The first mount no thread has taken, and how many have their results.
    std::size_t next QUARVEL_GUARDED_BY(mutex) = 0;
    std::size_t done QUARVEL_GUARDED_BY(mutex) = 0;
    // The threads taking mounts, and when a result last came in or threads were added.
    std::size_t threads QUARVEL_GUARDED_BY(mutex) = 0;
    SizingClock::time_point progressed QUARVEL_GUARDED_BY(mutex);
    // The caller has its results: the threads take no more mounts and keep nothing.
    bool over QUARVEL_GUARDED_BY(mutex) = false;
};

bool is_call_on(const detail::MountSizerCall& call, const MountToSize& mount) {
    return call.mount.mount_id == mount.mount_id && call.mount.path == mount.path;
}

std::shared_ptr<detail::MountSizerCall> running_call(detail::MountSizerState& state,
                                                     const MountToSize& mount)
    QUARVEL_REQUIRES(state.mutex) {
    const auto found = std::ranges::find_if(
        state.calls, [&](const auto& call) { return is_call_on(*call, mount); });
    return found == state.calls.end() ? nullptr : *found;
}

// Sizes `mount`. When a call on it is running already, its answer is this one's too, unless a
// pass has given up on it (then it is late).
MountSize size_mount(detail::MountSizerState& state, const MountToSize& mount) {
    auto call = std::make_shared<detail::MountSizerCall>(mount);
    {
        support::UniqueLock lock(state.mutex);
        if (const auto other = running_call(state, mount)) {
            while (!other->returned && !other->held) {
                lock.wait(state.changed);
            }
            return MountSize{.capacity = other->capacity, .late = !other->returned};
        }
        state.calls.push_back(call);
    }
    auto capacity = state.measure(mount.path);
    const support::MutexLock lock(state.mutex);
    call->returned = true;
    call->capacity = capacity;
    std::erase(state.calls, call);
    state.changed.notify_all();
    return MountSize{.capacity = capacity, .late = false};
}

// Marks the call running on `mount` given up on: true when no pass had before.
bool give_up_on(detail::MountSizerState& state, const MountToSize& mount) {
    const support::MutexLock lock(state.mutex);
    const auto call = running_call(state, mount);
    if (!call || call->held) {
        return false;
    }
    call->held = true;
    state.changed.notify_all();
    return true;
}

// A mount of the pass and what sizing it gave.
struct SizedMount {
    std::size_t at = 0;
    MountSize size;
};

// Keeps what the calling thread sized last, if anything, unless the pass is over, and gives it
// the position of the next mount to size; nothing when none is left or the pass is over, and
// then the thread is out of the pass.
std::optional<std::size_t> next_mount(SizingPass& pass, const std::optional<SizedMount>& sized) {
    const support::MutexLock lock(pass.mutex);
    if (sized && !pass.over) {
        pass.results[sized->at] = sized->size;
        pass.sized[sized->at] = true;
        pass.progressed = SizingClock::now();
        if (++pass.done == pass.mounts.size()) {
            pass.finished.notify_one();
        }
    }
    if (pass.over || pass.next == pass.mounts.size()) {
        --pass.threads;
        return std::nullopt;
    }
    return pass.next++;
}

// A sizing thread: sizes mounts of the pass one after another until none is left.
void size_mounts(const std::shared_ptr<detail::MountSizerState>& state,
                 const std::shared_ptr<SizingPass>& pass) {
    std::optional<SizedMount> sized;
    while (const auto at = next_mount(*pass, sized)) {
        sized = SizedMount{.at = *at, .size = size_mount(*state, pass->mounts[*at])};
    }
}

// Starts `count` more sizing threads on the pass, as many as the host gives.
void add_threads(const std::shared_ptr<detail::MountSizerState>& state,
                 const std::shared_ptr<SizingPass>& pass, std::size_t count)
    QUARVEL_REQUIRES(pass->mutex) {
    for (; count > 0; --count) {
        try {
            std::thread(size_mounts, state, pass).detach();
        } catch (const std::system_error&) {
            // No thread now: the mounts left wait for the threads there are, or the next try.
            return;
        }
        ++pass->threads;
    }
}

// Ends the pass: a mount without its result is late, and the calls still running on its mounts
// are given up on. The paths of the calls given up on for the first time.
std::vector<std::string> end_pass(detail::MountSizerState& state, SizingPass& pass)
    QUARVEL_REQUIRES(pass.mutex) {
    pass.over = true;
    std::vector<std::string> given_up;
    for (std::size_t at = 0; at < pass.mounts.size(); ++at) {
        if (pass.sized[at]) {
            continue;
        }
        pass.results[at].late = true;
        if (at < pass.next && give_up_on(state, pass.mounts[at])) {
            given_up.push_back(pass.mounts[at].path);
        }
    }
    return given_up;
}

} // namespace

MountSizer::MountSizer(std::chrono::milliseconds limit, Measure measure)
    : state_(std::make_shared<detail::MountSizerState>(limit, std::move(measure))) {}

MountSizer& MountSizer::host() {
    static MountSizer sizer;
    return sizer;
}

std::vector<MountSize> MountSizer::size(std::vector<MountToSize> mounts) {
    if (mounts.empty()) {
        return {};
    }
    const auto pass =
        std::make_shared<SizingPass>(std::move(mounts), SizingClock::now(), state_->limit);
    // A pass whose threads all wait this long on their calls gets as many threads again.
    const auto patience = state_->limit / 20;
    std::vector<std::string> given_up;
    {
        support::UniqueLock lock(pass->mutex);
        add_threads(state_, pass, 1);
        while (pass->done < pass->mounts.size()) {
            const auto now = SizingClock::now();
            if (now >= pass->deadline) {
                break;
            }
            const bool mounts_left = pass->next < pass->mounts.size();
            if (mounts_left && now >= pass->progressed + patience) {
                add_threads(state_, pass, std::max<std::size_t>(pass->threads, 1));
                pass->progressed = now;
            }
            lock.wait_until(pass->finished,
                            mounts_left ? std::min(pass->deadline, pass->progressed + patience)
                                        : pass->deadline);
        }
        given_up = end_pass(*state_, *pass);
    }
    for (const auto& path : given_up) {
        log::warn(log::target_managed_object,
                  "sizing the file system mounted at {} did not return within {} ms: it is "
                  "served without its size until the call returns",
                  path, state_->limit.count());
    }
    const support::MutexLock lock(pass->mutex);
    return std::move(pass->results);
}

} // namespace quarvel::agent::platform

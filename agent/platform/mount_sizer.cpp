#include "agent/platform/mount_sizer.hpp"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "agent/core/log.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent::platform {

namespace detail {

// A call of the measure on one path. Its fields are guarded by the sizer's mutex.
struct MountSizerCall {
    explicit MountSizerCall(const std::string& path) : path(path) {}

    // In the batch of the thread that makes the call, which keeps it alive while the call runs.
    const std::string& path;
    // A caller stopped waiting for it: later callers answer late at once.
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
    // The calls running, at most one per path.
    std::vector<std::shared_ptr<MountSizerCall>> calls QUARVEL_GUARDED_BY(mutex);
};

} // namespace detail

namespace {

using SizingClock = std::chrono::steady_clock;

// One caller's paths and their results, shared with the thread that sizes them.
struct SizingBatch {
    explicit SizingBatch(std::vector<std::string> all)
        : paths(std::move(all)), results(paths.size()) {}

    const std::vector<std::string> paths;
    support::Mutex mutex;
    std::condition_variable finished;
    std::vector<MountSize> results QUARVEL_GUARDED_BY(mutex);
    // The thread the caller waits for; a thread the caller gave up on ends when its call returns.
    std::uint64_t worker QUARVEL_GUARDED_BY(mutex) = 0;
    // The position of the path being sized, and when its call began.
    std::size_t next QUARVEL_GUARDED_BY(mutex) = 0;
    SizingClock::time_point started QUARVEL_GUARDED_BY(mutex);
};

std::shared_ptr<detail::MountSizerCall> running_call(detail::MountSizerState& state,
                                                     const std::string& path)
    QUARVEL_REQUIRES(state.mutex) {
    const auto found =
        std::ranges::find_if(state.calls, [&](const auto& call) { return call->path == path; });
    return found == state.calls.end() ? nullptr : *found;
}

// Sizes `path`. When a call on it is running already, its answer is this one's too, unless a
// caller has given up on it (then it is late).
MountSize size_path(detail::MountSizerState& state, const std::string& path) {
    auto call = std::make_shared<detail::MountSizerCall>(path);
    {
        support::UniqueLock lock(state.mutex);
        if (const auto other = running_call(state, path)) {
            while (!other->returned && !other->held) {
                lock.wait(state.changed);
            }
            return MountSize{.capacity = other->capacity, .late = !other->returned};
        }
        state.calls.push_back(call);
    }
    auto capacity = state.measure(path);
    const support::MutexLock lock(state.mutex);
    call->returned = true;
    call->capacity = capacity;
    std::erase(state.calls, call);
    state.changed.notify_all();
    return MountSize{.capacity = capacity, .late = false};
}

// Marks the call running on `path` given up on: true when no caller had before.
bool give_up_on(detail::MountSizerState& state, const std::string& path) {
    const support::MutexLock lock(state.mutex);
    const auto call = running_call(state, path);
    if (!call || call->held) {
        return false;
    }
    call->held = true;
    state.changed.notify_all();
    return true;
}

// A sizing thread: sizes the batch's paths from `from` on, as long as the caller waits for it.
void size_batch_from(const std::shared_ptr<detail::MountSizerState>& state,
                     const std::shared_ptr<SizingBatch>& batch, std::uint64_t worker,
                     std::size_t from) {
    for (auto at = from; at < batch->paths.size(); ++at) {
        const auto sized = size_path(*state, batch->paths[at]);
        const support::MutexLock lock(batch->mutex);
        if (batch->worker != worker) {
            return;
        }
        batch->results[at] = sized;
        batch->next = at + 1;
        batch->started = SizingClock::now();
        if (batch->next == batch->paths.size()) {
            batch->finished.notify_one();
        }
    }
}

// Hands the batch's paths from `from` on to a new thread; the thread sizing before is given up on.
void start_sizing_thread(const std::shared_ptr<detail::MountSizerState>& state,
                         const std::shared_ptr<SizingBatch>& batch, std::size_t from)
    QUARVEL_REQUIRES(batch->mutex) {
    const auto worker = ++batch->worker;
    batch->next = from;
    batch->started = SizingClock::now();
    if (from == batch->paths.size()) {
        return;
    }
    try {
        std::thread(size_batch_from, state, batch, worker, from).detach();
    } catch (const std::system_error&) {
        // No thread to size them on: they are not sized this time.
        for (auto at = from; at < batch->paths.size(); ++at) {
            batch->results[at].late = true;
        }
        batch->next = batch->paths.size();
    }
}

} // namespace

MountSizer::MountSizer(std::chrono::milliseconds limit, Measure measure)
    : state_(std::make_shared<detail::MountSizerState>(limit, std::move(measure))) {}

MountSizer& MountSizer::host() {
    static MountSizer sizer;
    return sizer;
}

std::vector<MountSize> MountSizer::size(std::vector<std::string> paths) {
    const auto batch = std::make_shared<SizingBatch>(std::move(paths));
    support::UniqueLock lock(batch->mutex);
    start_sizing_thread(state_, batch, 0);
    while (batch->next < batch->paths.size()) {
        lock.wait_until(batch->finished, batch->started + state_->limit);
        if (batch->next == batch->paths.size() ||
            SizingClock::now() < batch->started + state_->limit) {
            continue;
        }
        const auto held = batch->next;
        batch->results[held].late = true;
        if (give_up_on(*state_, batch->paths[held])) {
            log::warn(log::target_managed_object,
                      "sizing the file system mounted at {} did not return within {} ms: it is "
                      "served without its size until the call returns",
                      batch->paths[held], state_->limit.count());
        }
        start_sizing_thread(state_, batch, held + 1);
    }
    return std::move(batch->results);
}

} // namespace quarvel::agent::platform

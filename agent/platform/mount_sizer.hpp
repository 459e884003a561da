#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/platform/sysinfo.hpp"

namespace quarvel::agent::platform {

namespace detail {
struct MountSizerState;
} // namespace detail

// A mounted file system to size: the mount, as the mount table names it, and its path.
struct MountToSize {
    // The mount's ID in the mount table. A call belongs to the mount it sizes, not to the path: a
    // file system mounted again at the path is another mount, sized afresh.
    std::string mount_id;
    std::string path;
};

// What sizing one mounted file system gave.
struct MountSize {
    // Nothing when the file system could not be sized, or was not sized in time.
    std::optional<Capacity> capacity;
    // Its call did not return within the pass, or an earlier call on the same mount is still
    // running: the file system is there, its size is not known.
    bool late = false;
};

// Sizes mounted file systems (statvfs) under one time limit per pass. The kernel holds statvfs
// for as long as a file system's server does not answer (a FUSE daemon that hangs, a server that
// is gone), and nothing cancels such a call. So a pass runs its calls side by side on threads of
// its own: one starts at once, and while mounts wait a small pool takes them in turn. A call that
// has run past a short patience stops counting against the pool, so another thread takes the
// mounts behind it, and while the pool's calls keep running past it the pool doubles: a run of
// dead mounts is passed in a few looks, never with more threads than calls to start. A mount whose
// call answers within the limit is sized, wherever it stands; the pass waits the limit at most,
// however many do not answer. A call still running when the pass ends keeps its thread to itself
// and is left to end there; until it returns, its mount is answered late at once without asking the
// kernel again, and a warn line names its path (at most once a minute per mount). Callers sizing
// one mount at the same time share one call, so at most one call per mount is ever held, and no
// caller waits on a held call. When the host refuses a thread, the pass makes no more, and the
// mounts its threads have not reached by the limit are late.
class MountSizer {
public:
    // Sizes the file system mounted at a path; nothing when it cannot be read.
    using Measure = std::function<std::optional<Capacity>(const std::string& path)>;
    // Runs `work` on a thread of its own that ends by itself: false when the host refuses one.
    using ThreadStarter = std::function<bool(std::function<void()> work)>;

    static constexpr std::chrono::milliseconds default_limit{1000};
    // The threads of a pass whose calls have not run past their patience, while mounts wait and
    // its calls answer.
    static constexpr std::size_t pool_size = 4;

    explicit MountSizer(std::chrono::milliseconds limit = default_limit,
                        Measure measure = file_system_capacity,
                        ThreadStarter start_thread = start_detached_thread);

    // The sizer of every reader of the host's mounts in this process.
    static MountSizer& host();

    // A detached std::thread, as the host gives.
    static bool start_detached_thread(std::function<void()> work);

    // Sizes the file systems of `mounts`: one result per mount, in their order. Returns once each
    // is sized, and at the latest when the limit has passed, however many do not answer.
    std::vector<MountSize> size(std::vector<MountToSize> mounts);

private:
    // Shared with the sizing threads, which may outlive the sizer.
    std::shared_ptr<detail::MountSizerState> state_;
};

} // namespace quarvel::agent::platform

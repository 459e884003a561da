#pragma once

#include <chrono>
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

// What sizing one mounted file system gave.
struct MountSize {
    // Nothing when the file system could not be sized, or was not sized in time.
    std::optional<Capacity> capacity;
    // Its call did not return within the time limit, or an earlier call on the same path is still
    // running: the file system is there, its size is not known.
    bool late = false;
};

// Sizes mounted file systems (statvfs) under a time limit. The kernel holds statvfs for as long as
// a file system's server does not answer (a FUSE daemon that hangs, a server that is gone), and
// nothing cancels such a call. So the calls run on a thread of the sizer's own: a call still
// running at the limit is left to end there, and until it does its path is answered late at once
// without asking the kernel again. Callers sizing one path at the same time share one call, so at
// most one call per path is ever held, and no caller waits on a held call twice; a warn line names
// the path when its call is first given up on.
class MountSizer {
public:
    // Sizes the file system mounted at a path; nothing when it cannot be read.
    using Measure = std::function<std::optional<Capacity>(const std::string& path)>;

    static constexpr std::chrono::milliseconds default_limit{1000};

    explicit MountSizer(std::chrono::milliseconds limit = default_limit,
                        Measure measure = file_system_capacity);

    // The sizer of every reader of the host's mounts in this process.
    static MountSizer& host();

    // Sizes the file systems mounted at `paths`, in order: one result per path. Waits for no call
    // longer than the limit.
    std::vector<MountSize> size(std::vector<std::string> paths);

private:
    // Shared with the sizing threads, which may outlive the sizer.
    std::shared_ptr<detail::MountSizerState> state_;
};

} // namespace quarvel::agent::platform

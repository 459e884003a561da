#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

#include "agent/platform/unique_fd.hpp"

namespace quarvel::agent::platform {

struct SpawnRequest {
    const std::string& program;
    std::span<const std::string> arguments;
    // Inherited when absent.
    const std::filesystem::path* working_directory = nullptr;
    // A pipe to standard input when true, /dev/null otherwise.
    bool with_input = false;
};

// A started child: the leader of its own process group, with a pidfd through which its exit is
// observed without reaping it. Released before it was reaped, it kills the whole group and
// reaps the leader.
class ChildProcess {
public:
    // Starts the program with posix_spawn: its own process group, an empty signal mask, SIGPIPE
    // at its default, LC_ALL and LANG set to "C", and nothing but 0, 1 and 2 open. Nothing when
    // it cannot be started.
    static std::optional<ChildProcess> spawn(const SpawnRequest& request);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    int pidfd() const { return pidfd_.get(); }
    UniqueFd& stdin_pipe() { return stdin_; }
    UniqueFd& stdout_pipe() { return stdout_; }
    UniqueFd& stderr_pipe() { return stderr_; }

    // Reaps the leader once its exit was observed; returns the raw wait status, or nothing when
    // waiting failed.
    std::optional<int> reap();
    // Kills the whole process group, then reaps the leader. Failures are ignored.
    void kill_group_and_reap();

private:
    ChildProcess(pid_t pid, UniqueFd pidfd, UniqueFd in, UniqueFd out, UniqueFd err)
        : pid_(pid), pidfd_(std::move(pidfd)), stdin_(std::move(in)), stdout_(std::move(out)),
          stderr_(std::move(err)) {}

    pid_t pid_;
    UniqueFd pidfd_;
    UniqueFd stdin_;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

} // namespace quarvel::agent::platform

/*
 * Starts a child with posix_spawn or posix_spawnp and wraps it in a ChildProcess. spawn makes
 * close-on-exec pipes and maps their child ends to descriptors 0, 1 and 2 through file actions,
 * which also close every descriptor from 3 up. Spawn attributes put the child in its own process
 * group and reset its signal state, and its environment is copied from environ with the locale
 * forced to C. The parent keeps the other pipe ends, made nonblocking, plus a pidfd. reap sets the
 * pid to -1, and the destructor kills the group and reaps the leader only while the pid is still
 * positive.
 */
#include "agent/platform/child_spawn.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quarvel::agent::platform {
namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::optional<Pipe> make_pipe() {
    int fds[2];
    // O_CLOEXEC keeps these ends out of other children; dup2 in the file actions clears the flag
    // on the child's 0, 1 and 2.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The agent's environment with LC_ALL and LANG replaced by "C".
std::vector<std::string> child_environment() {
    std::vector<std::string> entries;
    // environ may be null, which yields only the two locale entries.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Both variables are dropped and then appended once, so each appears exactly once; other
        // LC_ variables pass through unchanged.
        if (!text.starts_with("LC_ALL=") && !text.starts_with("LANG=")) {
            entries.emplace_back(text);
        }
    }
    entries.emplace_back("LC_ALL=C");
    entries.emplace_back("LANG=C");
    return entries;
}

// The pointers point into `texts`, which must stay alive and unchanged until the spawn call
// returns; the trailing nullptr ends the argv or envp array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

class FileActions {
public:
    // Destroy is called only when init succeeded.
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    posix_spawn_file_actions_t* get() { return &actions_; }
    bool ok() const { return ok_; }
    // The first failing call clears ok_ for good.
    void check(int result) { ok_ = ok_ && result == 0; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        ok_ = ::posix_spawnattr_init(&attributes_) == 0;
        sigset_t empty;
        sigset_t defaults;
        sigemptyset(&empty);
        sigemptyset(&defaults);
        // Restoring SIGPIPE to its default and clearing the mask undoes any ignore or block the
        // agent's thread has, such as the block set in write_input.
        sigaddset(&defaults, SIGPIPE);
        check(::posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
        // Process group 0 makes the child's own pid its group id, so kill(-pid) reaches it and
        // everything it starts.
        check(::posix_spawnattr_setpgroup(&attributes_, 0));
        check(::posix_spawnattr_setsigmask(&attributes_, &empty));
        check(::posix_spawnattr_setsigdefault(&attributes_, &defaults));
    }
    ~SpawnAttributes() {
        if (ok_) {
            ::posix_spawnattr_destroy(&attributes_);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }
    bool ok() const { return ok_; }

private:
    void check(int result) { ok_ = ok_ && result == 0; }

    posix_spawnattr_t attributes_;
    bool ok_ = false;
};

} // namespace

std::optional<ChildProcess> ChildProcess::spawn(const SpawnRequest& request) {
    // Without input an empty Pipe keeps `in` engaged, so the checks below hold and the child's
    // stdin_ stays empty.
    auto in = request.with_input ? make_pipe() : std::optional<Pipe>(Pipe{});
    auto out = make_pipe();
    auto err = make_pipe();
    if (!in || !out || !err) {
        return std::nullopt;
    }

    FileActions actions;
    if (request.with_input) {
        actions.check(::posix_spawn_file_actions_adddup2(actions.get(), in->read.get(), 0));
    } else {
        actions.check(
            ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0));
    }
    actions.check(::posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), 1));
    actions.check(::posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), 2));
    if (request.working_directory != nullptr) {
        actions.check(::posix_spawn_file_actions_addchdir_np(actions.get(),
                                                             request.working_directory->c_str()));
    }
    // Added after the dup2 actions, so only 0, 1 and 2 stay open.
    actions.check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3));
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) {
        return std::nullopt;
    }

    std::vector<std::string> argv_texts{request.program};
    argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
    auto argv = pointers(argv_texts);
    auto env_texts = child_environment();
    auto envp = pointers(env_texts);
    // A program name without "/" is searched in PATH by posix_spawnp.
    const bool search = request.program.find('/') == std::string::npos;
    pid_t pid = -1;
    const int started = search ? ::posix_spawnp(&pid, request.program.c_str(), actions.get(),
                                                attributes.get(), argv.data(), envp.data())
                               : ::posix_spawn(&pid, request.program.c_str(), actions.get(),
                                               attributes.get(), argv.data(), envp.data());
    if (started != 0) {
        return std::nullopt;
    }

    // A failed pidfd_open returns -1, which leaves pidfd_ empty and is caught below.
    ChildProcess child(pid, UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
                       std::move(in->write), std::move(out->read), std::move(err->read));
    const bool pipes_ready = set_nonblocking(child.stdout_.get()) &&
                             set_nonblocking(child.stderr_.get()) &&
                             (!child.stdin_ || set_nonblocking(child.stdin_.get()));
    // Returning destroys `child`, which still holds a positive pid.
    if (!child.pidfd_ || !pipes_ready) {
        return std::nullopt; // the destructor kills and reaps the group
    }
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)), stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess::~ChildProcess() {
    // A moved-from or already reaped child has pid -1 and is left alone.
    if (pid_ > 0) {
        kill_group_and_reap();
    }
}

std::optional<int> ChildProcess::reap() {
    int status = 0;
    pid_t got = -1;
    do {
        got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    // Cleared even when waitpid fails, so the destructor never waits a second time.
    pid_ = -1;
    if (got < 0) {
        return std::nullopt;
    }
    return status;
}

void ChildProcess::kill_group_and_reap() {
    // The leader is not reaped yet, so its pid still names this group and cannot be reused.
    ::kill(-pid_, SIGKILL);
    reap();
}

} // namespace quarvel::agent::platform

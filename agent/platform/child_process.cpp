/*
 * Runs a child process and collects its output under a time limit and output limits. Both entry
 * points spawn a ChildProcess and move it into collect, which polls the pidfd, standard output,
 * standard error, standard input and an optional stop descriptor in a single loop. The loop ends
 * once the leader has exited and both outputs have reached end of file. collect owns the child: on
 * success it reaps the leader and returns standard output with the raw wait status, while every
 * early return destroys the child, whose destructor kills its group. run_command rejects any
 * nonzero status; run_extension_command turns it into an exit code through exit_result.
 */
#include "agent/platform/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "agent/platform/bounded_read.hpp"
#include "agent/platform/child_spawn.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct ChildOutcome {
    snmp::Bytes stdout_bytes;
    int wait_status = 0;
};

// Now plus the limit; nothing when the sum cannot be represented.
std::optional<Clock::time_point> deadline_after(std::chrono::milliseconds limit) {
    const auto now = Clock::now();
    // A negative limit gives a deadline already past, so the run fails after its first poll unless
    // everything finished in that pass.
    if (limit.count() < 0) {
        return now;
    }
    // Compares against the span still representable after now; nothing means no deadline, so
    // milliseconds::max() makes the poll wait without a timeout.
    if (limit >
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)) {
        return std::nullopt;
    }
    return now + limit;
}

timespec remaining_until(Clock::time_point deadline) {
    // Clamped at zero so a passed deadline gives a zero timeout and ppoll returns at once.
    const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    // Splits into whole seconds and the leftover nanoseconds: 1.25 s left gives {1, 250000000}.
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
}

enum class WriteResult : std::uint8_t { Written, Retry, Closed, Failed };

// Writes to the child's standard input with SIGPIPE held off for this thread, so a command that
// does not read its input gives EPIPE instead of a signal (the signal is then discarded).
WriteResult write_input(int fd, std::span<const std::uint8_t> data, std::size_t& written) {
    sigset_t pipe_set;
    sigset_t previous;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &previous);
    const ssize_t got = ::write(fd, data.data() + written, data.size() - written);
    // errno is saved before sigtimedwait and pthread_sigmask can overwrite it.
    const int error = errno;
    if (got < 0 && error == EPIPE) {
        const timespec zero{};
        // The zero timeout only takes a SIGPIPE already pending, so the restored mask does not
        // deliver it; EINTR retries.
        while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (got >= 0) {
        // A partial write only advances `written`; the rest goes out on a later POLLOUT.
        written += static_cast<std::size_t>(got);
        return WriteResult::Written;
    }
    if (error == EINTR || error == EAGAIN) {
        return WriteResult::Retry;
    }
    return error == EPIPE ? WriteResult::Closed : WriteResult::Failed;
}

// Feeds the input, collects both outputs and observes the leader's exit, all at once, until
// everything is done, something fails, the deadline passes or `stop_fd` (when not -1) becomes
// readable. Only a complete run reaps the leader here; every failure leaves the child to its
// destructor, which kills the group first.
ManagedResult<ChildOutcome> collect(ChildProcess child, std::span<const std::uint8_t> input,
                                    std::chrono::milliseconds time_limit, std::size_t output_limit,
                                    int stop_fd) {
    const auto failure = std::unexpected(ManagedObjectError::resource_unavailable());
    const auto deadline = deadline_after(time_limit);
    BoundedStream out(child.stdout_pipe().get(), output_limit);
    BoundedStream err(child.stderr_pipe().get(), stderr_limit);
    std::size_t written = 0;
    // Empty input closes standard input at once, so the child sees end of file and no POLLOUT is
    // polled.
    if (child.stdin_pipe() && input.empty()) {
        child.stdin_pipe().reset();
    }
    bool exited = false;
    bool out_done = false;
    bool err_done = false;

    while (!(exited && out_done && err_done)) {
        // Entries with fd -1 are ignored by ppoll, so finished streams, a closed input and an
        // absent stop descriptor drop out.
        pollfd fds[5] = {
            {exited ? -1 : child.pidfd(), POLLIN, 0},
            {out_done ? -1 : child.stdout_pipe().get(), POLLIN, 0},
            {err_done ? -1 : child.stderr_pipe().get(), POLLIN, 0},
            {child.stdin_pipe() ? child.stdin_pipe().get() : -1, POLLOUT, 0},
            {stop_fd, POLLIN, 0},
        };
        timespec timeout{};
        if (deadline) {
            timeout = remaining_until(*deadline);
        }
        // A null timeout, used when there is no deadline, waits until something is ready.
        const int ready = ::ppoll(fds, 5, deadline ? &timeout : nullptr, nullptr);
        if (ready < 0 && errno != EINTR) {
            return failure;
        }
        // The stop descriptor is checked before any output is handled, so a stop wins even when
        // data arrived in the same pass.
        if (fds[4].revents != 0) {
            return failure;
        }
        if (ready > 0) {
            // The pidfd becomes readable once the leader exits; it is not reaped until the loop
            // ends.
            exited = exited || (fds[0].revents & (POLLIN | POLLHUP)) != 0;
            for (auto [fd, stream, done] :
                 {std::tuple{&fds[1], &out, &out_done}, std::tuple{&fds[2], &err, &err_done}}) {
                if (fd->revents == 0) {
                    continue;
                }
                const auto step = stream->read_once();
                // BoundedStream reads up to limit + 1 octets, so with a limit of 10 an eleventh
                // octet makes over_limit true and the run fails.
                if (step == BoundedStream::Step::Failed || stream->over_limit()) {
                    return failure;
                }
                *done = step == BoundedStream::Step::Eof;
            }
            if (fds[3].revents != 0) {
                switch (write_input(fds[3].fd, input, written)) {
                case WriteResult::Failed:
                    return failure;
                case WriteResult::Closed:
                    // Counting the input as written closes the pipe below instead of retrying.
                    written = input.size(); // the command did not read it; collecting goes on
                    break;
                case WriteResult::Written:
                case WriteResult::Retry:
                    break;
                }
                if (written == input.size()) {
                    child.stdin_pipe().reset();
                }
            }
        }
        // Checked after every pass so output that keeps arriving cannot hold the loop past the
        // deadline.
        if (!(exited && out_done && err_done) && deadline && Clock::now() >= *deadline) {
            return failure;
        }
    }
    // The leader has already exited here, so waitpid returns without blocking long.
    const auto status = child.reap();
    if (!status) {
        return failure;
    }
    return ChildOutcome{out.take(), *status};
}

} // namespace

ManagedResult<snmp::Bytes> run_command(const std::string& program,
                                       std::span<const std::string> arguments,
                                       std::chrono::milliseconds time_limit,
                                       std::size_t output_limit) {
    auto child = ChildProcess::spawn({.program = program, .arguments = arguments});
    if (!child) {
        return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    QUARVEL_TRY_ASSIGN(auto outcome, collect(std::move(*child), {}, time_limit, output_limit, -1));
    // Any nonzero status fails, including one from a signal.
    if (outcome.wait_status != 0) {
        return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    return std::move(outcome.stdout_bytes);
}

ManagedResult<ExtensionCommandOutput>
run_extension_command(const std::string& program, std::span<const std::string> arguments,
                      const std::filesystem::path& working_directory,
                      std::span<const std::uint8_t> input, std::chrono::milliseconds time_limit,
                      std::size_t output_limit, int stop_fd) {
    auto child = ChildProcess::spawn(
        {.program = program,
         .arguments = arguments,
         .working_directory = working_directory.empty() ? nullptr : &working_directory,
         .with_input = true});
    if (!child) {
        return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    QUARVEL_TRY_ASSIGN(auto outcome,
                       collect(std::move(*child), input, time_limit, output_limit, stop_fd));
    return ExtensionCommandOutput{std::move(outcome.stdout_bytes),
                                  exit_result(static_cast<std::uint32_t>(outcome.wait_status))};
}

std::int32_t exit_result(std::uint32_t status) {
    // The low 7 bits hold the terminating signal (0 for a normal exit) and bits 8 to 15 the exit
    // code; 0x0100 gives 1, 9 gives 137, 0x8b (signal 11 with core dump) gives 139, and 0x7f, a
    // stop status, gives -1.
    const std::uint32_t low = status & 0x7f;
    if (low == 0) {
        return static_cast<std::int32_t>((status >> 8) & 0xff);
    }
    if (low < 127) {
        return 128 + static_cast<std::int32_t>(low);
    }
    return -1;
}

} // namespace quarvel::agent::platform

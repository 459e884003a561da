/*
 * Tests the bounded file and stream readers and the two ways of running a child process:
 * run_command, which fails on any nonzero exit, and run_extension_command, which reports the exit
 * code and takes standard input and a working directory. Scratch gives each test a private
 * temporary directory, where scripts leave process ids that ended() then polls through /proc.
 * Children run under /bin/sh -c, and the tests cover output and error limits, time limits and stop
 * descriptors that kill the whole process group, descriptor inheritance and the signal state
 * children start with.
 */
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/platform/bounded_read.hpp"
#include "agent/platform/child_process.hpp"

namespace quarvel::agent::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string text(const snmp::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        // The name joins the process id and the test name, so concurrent runs and separate tests
        // never share a directory.
        dir_ = fs::temp_directory_path() /
               ("quarvel-platform-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& content) {
        std::ofstream(dir_ / name, std::ios::binary) << content;
        return dir_ / name;
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir_ / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits until the process no longer runs (gone or a zombie awaiting its reaper).
    static bool ended(pid_t pid) {
        for (int i = 0; i < 500; ++i) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            // The state letter follows the last ')' and a space; rfind is used because the command
            // name in parentheses may itself hold ')'. An unreadable stat file means the process
            // is gone. Polling gives up after 500 tries of 10 ms, about five seconds.
            if (!std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z") {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    fs::path dir_;
};

using ReadFileBounded = Scratch;

// A file exactly at the limit reads whole; one byte over gives limit_exceeded, while a missing
// path or a directory gives resource_unavailable.
TEST_F(ReadFileBounded, LimitsAndFailures) {
    const auto exact = write("exact", "abcde");
    const auto empty = write("empty", "");
    ASSERT_EQ(read_file_bounded(exact, 5), snmp::Bytes({'a', 'b', 'c', 'd', 'e'}));
    ASSERT_EQ(read_file_bounded(empty, 5), snmp::Bytes{});
    EXPECT_EQ(read_file_bounded(exact, 4).error(),
              ManagedObjectError::limit_exceeded("operating-system file exceeds collection limit"));
    EXPECT_EQ(read_file_bounded(dir_ / "missing", 5).error(),
              ManagedObjectError::resource_unavailable());
    EXPECT_EQ(read_file_bounded(dir_, 5).error(), ManagedObjectError::resource_unavailable());
}

TEST_F(ReadFileBounded, ReadsProcFilesWhoseSizeIsZero) {
    // Files under /proc report size zero, so the read must go on to end of file instead of
    // trusting that size; the largest possible limit must not break the read either.
    const auto stat = read_file_bounded("/proc/self/stat", 4096);
    ASSERT_TRUE(stat);
    EXPECT_TRUE(text(*stat).starts_with(std::to_string(::getpid()) + " ("));
    EXPECT_EQ(read_file_bounded("/proc/self/stat", std::size_t(-1)).has_value(), true);
}

TEST(BoundedStream, ExactLimitPassesOneMoreFails) {
    // Three bytes with limit 3 pass and with limit 2 fail; in both cases read_once keeps going
    // until Eof, and only over_limit tells them apart.
    for (const auto& [limit, ok] : {std::pair{std::size_t{3}, true}, {std::size_t{2}, false}}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], "abc", 3), 3);
        ::close(fds[1]);
        BoundedStream stream(fds[0], limit);
        auto step = BoundedStream::Step::More;
        while (step == BoundedStream::Step::More) {
            step = stream.read_once();
        }
        ::close(fds[0]);
        EXPECT_EQ(step, BoundedStream::Step::Eof) << limit;
        EXPECT_EQ(stream.over_limit(), !ok) << limit;
    }
}

TEST(ExitResult, DecodesWaitStatuses) {
    // Normal exits give the code from the second byte, and deaths by signal give 128 plus the
    // signal, also with the core-dump bit 0x80 set: SIGTERM gives 143, SIGKILL 137. The last two
    // statuses give -1.
    const std::pair<std::uint32_t, std::int32_t> cases[] = {
        {0, 0},       {1u << 8, 1}, {255u << 8, 255}, {SIGTERM, 143}, {SIGKILL | 0x80, 137},
        {0x137f, -1}, {0xffff, -1},
    };
    for (const auto& [status, code] : cases) {
        EXPECT_EQ(exit_result(status), code) << status;
    }
}

const std::string sh = "/bin/sh";
std::vector<std::string> script(std::string body) {
    return {"-c", std::move(body)};
}

// Runs body under sh through run_extension_command, turning the text input into a byte span; by
// default it allows 10 s and 4096 output bytes and passes an empty directory path.
ManagedResult<ExtensionCommandOutput> extension(const std::string& body,
                                                std::string_view input = {},
                                                std::chrono::milliseconds limit = 10s,
                                                std::size_t output_limit = 4096,
                                                const fs::path& directory = {}) {
    return run_extension_command(
        sh, script(body), directory,
        std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), limit,
        output_limit);
}

TEST(RunCommand, OutputEnvironmentAndStatus) {
    // The child sees LC_ALL and LANG both set to C.
    const auto out = run_command(sh, script(R"(printf '%s %s' "$LC_ALL" "$LANG")"), 10s, 64);
    ASSERT_TRUE(out);
    EXPECT_EQ(text(*out), "C C");
    EXPECT_EQ(text(*run_command("printf", {{"abcde"}}, 10s, 5)), "abcde");
    // Output exactly at the 5-byte limit passes; one byte more fails.
    EXPECT_EQ(run_command("printf", {{"abcdef"}}, 10s, 5).error(),
              ManagedObjectError::resource_unavailable());
    EXPECT_EQ(run_command(sh, script("exit 1"), 10s, 64).error(),
              ManagedObjectError::resource_unavailable());
    // Standard error has its own bound, apart from the 64-byte output limit: 65536 bytes pass,
    // 70000 fail.
    EXPECT_EQ(run_command(sh, script("head -c 70000 /dev/zero >&2"), 10s, 64).error(),
              ManagedObjectError::resource_unavailable());
    EXPECT_TRUE(run_command(sh, script("head -c 65536 /dev/zero >&2"), 10s, 64));
    // Missing programs fail whether given by path or searched for by name; the longest possible
    // time limit still lets a quick command finish.
    EXPECT_EQ(run_command("/nonexistent/program", {}, 10s, 64).error(),
              ManagedObjectError::resource_unavailable());
    EXPECT_EQ(run_command("quarvel-no-such-program", {}, 10s, 64).error(),
              ManagedObjectError::resource_unavailable());
    EXPECT_TRUE(run_command("true", {}, std::chrono::milliseconds::max(), 64));
}

TEST(RunCommand, StandardInputIsTheNullDevice) {
    // cat meets end of input at once, so only the echo's output appears.
    const auto out = run_command(sh, script("cat; echo end"), 10s, 64);
    ASSERT_TRUE(out);
    EXPECT_EQ(text(*out), "end\n");
}

TEST(RunExtensionCommand, ExitCodesAndSignalsArePartOfTheResult) {
    // Each status, death by signal included, is a result rather than an error; only a program that
    // cannot start fails.
    const std::pair<std::string, std::int32_t> cases[] = {
        {"exit 0", 0},          {"exit 1", 1},          {"exit 255", 255},
        {"kill -TERM $$", 143}, {"kill -KILL $$", 137},
    };
    for (const auto& [body, code] : cases) {
        const auto out = extension(body);
        ASSERT_TRUE(out) << body;
        EXPECT_EQ(out->exit_code, code) << body;
    }
    EXPECT_EQ(run_extension_command("/nonexistent/program", {}, {}, {}, 10s, 64).error(),
              ManagedObjectError::resource_unavailable());
}

TEST(RunExtensionCommand, InputAndOutputLimits) {
    EXPECT_EQ(text(extension("cat", "hello")->stdout_bytes), "hello");
    EXPECT_EQ(text(extension("cat", "")->stdout_bytes), "");
    EXPECT_EQ(text(extension("printf 12345", {}, 10s, 5)->stdout_bytes), "12345");
    EXPECT_EQ(extension("printf 123456", {}, 10s, 5).error(),
              ManagedObjectError::resource_unavailable());
    // Overflowing standard error fails an extension command too.
    EXPECT_EQ(extension("head -c 70000 /dev/zero >&2").error(),
              ManagedObjectError::resource_unavailable());
    // A command that never reads its input: EPIPE ends the writing, not the run.
    const std::string big(1 << 20, 'x');
    const auto ignored = extension("exit 3", big);
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->exit_code, 3);
}

using ChildProcesses = Scratch;

TEST_F(ChildProcesses, RunsInTheWorkingDirectory) {
    // pwd prints the resolved path, so the expected text goes through fs::canonical; a missing
    // directory fails the run.
    const auto out = extension("pwd", {}, 10s, 4096, dir_);
    ASSERT_TRUE(out);
    EXPECT_EQ(text(out->stdout_bytes), fs::canonical(dir_).string() + "\n");
    EXPECT_EQ(extension("pwd", {}, 10s, 4096, dir_ / "missing").error(),
              ManagedObjectError::resource_unavailable());
}

TEST_F(ChildProcesses, TimeLimitKillsTheWholeGroup) {
    // The shell leaves a background process holding standard output open and exits.
    const std::string body = "sleep 30 & echo $! > " + (dir_ / "pid").string();
    // The pid file holds the background sleep's id, which must have ended once the 300 ms limit
    // fails the run; the second runner's run overwrites the file with its own sleep's id.
    const auto by_extension = extension(body, {}, 300ms);
    EXPECT_EQ(by_extension.error(), ManagedObjectError::resource_unavailable());
    EXPECT_TRUE(ended(std::stoi(read("pid"))));

    const auto by_command = run_command(sh, script(body), 300ms, 64);
    EXPECT_EQ(by_command.error(), ManagedObjectError::resource_unavailable());
    EXPECT_TRUE(ended(std::stoi(read("pid"))));
}

TEST_F(ChildProcesses, TheStopDescriptorEndsTheRunAndKillsTheWholeGroup) {
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(stop, 0);
    const auto pid_file = dir_ / "pid";
    // Signals the stop descriptor only once the pid file has content, so the group holds a live
    // background process when the run is stopped.
    std::thread stopper([&] {
        while (!fs::exists(pid_file) || fs::file_size(pid_file) == 0) {
            std::this_thread::sleep_for(1ms);
        }
        const std::uint64_t one = 1;
        EXPECT_EQ(::write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    });
    // wait keeps the shell running, so only the stop descriptor, not the 30 s limit, can end this
    // run in time.
    const std::string body = "sleep 30 & echo $! > " + pid_file.string() + "; wait";
    const auto out = run_extension_command(sh, script(body), {}, {}, 30s, 64, stop);
    stopper.join();
    ::close(stop);
    EXPECT_EQ(out.error(), ManagedObjectError::resource_unavailable());
    EXPECT_TRUE(ended(std::stoi(read("pid"))));
}

TEST_F(ChildProcesses, OutputOverTheLimitKillsTheCommand) {
    // The shell records its own id; six bytes exceed the limit of 5, and the run must end without
    // waiting out the sleep.
    const std::string body = "echo $$ > " + (dir_ / "pid").string() + "; printf 123456; sleep 30";
    EXPECT_EQ(extension(body, {}, 30s, 5).error(), ManagedObjectError::resource_unavailable());
    EXPECT_TRUE(ended(std::stoi(read("pid"))));
}

TEST_F(ChildProcesses, NoDescriptorLeaksIntoTheChild) {
    const int inheritable = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(inheritable, 3);
    // The child looks through its own /proc descriptor table for the number the parent left
    // inheritable.
    const std::string body =
        "test -e /proc/$$/fd/" + std::to_string(inheritable) + " && echo leaked || echo clean";
    EXPECT_EQ(text(*run_command(sh, script(body), 10s, 64)), "clean\n");
    EXPECT_EQ(text(extension(body)->stdout_bytes), "clean\n");
    ::close(inheritable);
}

TEST_F(ChildProcesses, ChildStartsWithAnEmptyMaskAndDefaultSigpipe) {
    // The agent ignores SIGPIPE; this thread also blocks SIGTERM.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    sigset_t term;
    sigset_t old_mask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &old_mask);
    // Each command signals itself: 128 plus the signal comes back only if the child starts with
    // default SIGPIPE handling and with SIGTERM unblocked.
    const auto pipe = extension("kill -PIPE $$");
    const auto terminated = extension("kill -TERM $$");
    // Restores the mask and the SIGPIPE handling so later tests in this process see the usual
    // state.
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(pipe->exit_code, 128 + SIGPIPE);
    EXPECT_EQ(terminated->exit_code, 128 + SIGTERM);
}

} // namespace
} // namespace quarvel::agent::platform

/*
 * Tests FileSink: each line is appended with a newline, missing parent directories are created,
 * files rotate to numbered copies, and write failures are reported. Every write is passed
 * fixed_clock and a descriptor for failure lines. The fixture opens that descriptor lazily on a
 * file in the temporary directory, so errors() can read back what was reported, and it closes the
 * descriptor in its destructor.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/app/log_file.hpp"
#include "agent/app/tests/fixed_clock.hpp"
#include "agent/core/tests/temp_dir.hpp"

namespace quarvel::agent::app::logging {
namespace {

class LogFile : public ::testing::Test {
protected:
    // Failure lines go to a file so the test can read them.
    int errors_fd() {
        if (errors_ < 0) {
            errors_ = ::open((dir.path() / "stderr").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        }
        return errors_;
    }
    std::string errors() { return dir.read("stderr"); }
    ~LogFile() override {
        if (errors_ >= 0) {
            ::close(errors_);
        }
    }

    TempDir dir;
    int errors_ = -1;
};

TEST_F(LogFile, RotatedPathAppendsTheNumber) {
    EXPECT_EQ(rotated_path("/var/log/agent.log", 2), "/var/log/agent.log.2");
    EXPECT_EQ(rotated_path("agent.log", 10), "agent.log.10");
}

TEST_F(LogFile, CreatesMissingDirectoriesAndAppends) {
    const auto path = dir.path() / "a" / "b" / "agent.log";
    // The limit is 1024 bytes and up to 3 rotated copies are kept.
    const FileSink sink(path, 1024, 3);
    sink.write("one", fixed_clock, errors_fd());
    sink.write("two", fixed_clock, errors_fd());
    EXPECT_EQ(dir.read("a/b/agent.log"), "one\ntwo\n");
    EXPECT_EQ(errors(), "");
}

// A file already at the 1024-byte limit is rotated before the new line is written. The oldest slot
// .3 is removed and each lower file shifts up one, so the live file becomes .1 and "first" becomes
// .2. Because .2 was empty, .3 stays empty afterwards.
TEST_F(LogFile, RotatesBeforeTheLineThatFindsTheFileFull) {
    const auto path = dir.path() / "agent.log";
    const std::string full(1024, 'x');
    dir.write("agent.log", full);
    dir.write("agent.log.1", "first");
    dir.write("agent.log.3", "third");
    const FileSink sink(path, 1024, 3);
    sink.write("new", fixed_clock, errors_fd());
    EXPECT_EQ(dir.read("agent.log"), "new\n");
    EXPECT_EQ(dir.read("agent.log.1"), full);
    EXPECT_EQ(dir.read("agent.log.2"), "first");
    EXPECT_FALSE(std::filesystem::exists(rotated_path(path, 3)));
    EXPECT_FALSE(std::filesystem::exists(rotated_path(path, 4)));
}

// With a 1-byte limit, every line after the first forces a rotation. After a through d, the live
// file holds d and the two kept copies hold c and b, so a is gone. max_files counts rotated
// copies, not the live file.
TEST_F(LogFile, TinyLimitKeepsAtMostTheConfiguredFiles) {
    const auto path = dir.path() / "agent.log";
    const FileSink sink(path, 1, 2);
    for (const auto* line : {"a", "b", "c", "d"}) {
        sink.write(line, fixed_clock, errors_fd());
    }
    EXPECT_EQ(dir.read("agent.log"), "d\n");
    EXPECT_EQ(dir.read("agent.log.1"), "c\n");
    EXPECT_EQ(dir.read("agent.log.2"), "b\n");
    EXPECT_FALSE(std::filesystem::exists(rotated_path(path, 3)));
}

// With a single copy kept, the old .1 is overwritten by the rotated live file.
TEST_F(LogFile, OneFileReplacesThePreviousRotation) {
    const auto path = dir.path() / "agent.log";
    dir.write("agent.log", "old-full");
    dir.write("agent.log.1", "older");
    const FileSink sink(path, 4, 1);
    sink.write("x", fixed_clock, errors_fd());
    EXPECT_EQ(dir.read("agent.log.1"), "old-full");
    EXPECT_EQ(dir.read("agent.log"), "x\n");
}

// A regular file standing where a directory is needed makes every write fail. Each failure writes
// one timestamped line with the OS error text to the error descriptor, and the sink keeps trying,
// so the line appears twice.
TEST_F(LogFile, FailureIsReportedOnStandardErrorAndLoggingGoesOn) {
    dir.write("blocker", "a file where a directory is needed");
    const auto path = dir.path() / "blocker" / "agent.log";
    const FileSink sink(path, 1024, 3);
    sink.write("lost", fixed_clock, errors_fd());
    sink.write("lost again", fixed_clock, errors_fd());
    const auto line = "2024-02-29T23:59:07Z ERROR logging - cannot write log file " +
                      path.string() + ": Not a directory\n";
    EXPECT_EQ(errors(), line + line);
}

} // namespace
} // namespace quarvel::agent::app::logging

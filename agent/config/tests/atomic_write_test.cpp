/*
 * Tests atomic_write, which replaces a file through a temporary beside it, and
 * remove_stale_temporaries, which clears such temporaries left by earlier processes.
 * FileOps::system() supplies the real calls, and tests swap single members (open, fchmod, write,
 * fsync, close, rename) to inject failures or record arguments. The expectations fix the rules:
 * any failing step leaves the old text and no temporary, short and interrupted writes are
 * completed, and the target's mode is kept. In addition, a new file is private, and an existing
 * temporary is neither used nor removed.
 */
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/config/atomic_write.hpp"
#include "agent/core/tests/temp_dir.hpp"

namespace quarvel::agent::config {
namespace {

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file-type bits.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// Mimics a failing system call: errno is set and -1 returned.
int fail_with(int error) {
    errno = error;
    return -1;
}

// One failure case: break_step swaps one FileOps call for a failing one, and step names the case.
struct StepFailure {
    std::string step;
    std::function<void(FileOps&)> break_step;
};

// Lets googletest print the case by its step name.
void PrintTo(const StepFailure& c, std::ostream* out) {
    *out << c.step;
}

class AtomicWriteFailure : public testing::TestWithParam<StepFailure> {};

TEST_P(AtomicWriteFailure, LeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    auto path = dir.write("SnmpAgent.xml", "old text");
    auto ops = FileOps::system();
    GetParam().break_step(ops);
    auto result = atomic_write(path, "new text, longer than the old one", ops);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Error::Kind::Io);
    // Whichever step fails, the target must still hold its old text, and a single entry in the
    // directory shows the temporary was removed.
    EXPECT_EQ(dir.read("SnmpAgent.xml"), "old text");
    EXPECT_EQ(dir.snapshot().size(), 1u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AtomicWriteFailure,
    testing::Values(StepFailure{"Create",
                                [](FileOps& ops) {
                                    ops.open = [](const char*, int, mode_t) {
                                        return fail_with(EACCES);
                                    };
                                }},
                    StepFailure{"Chmod",
                                [](FileOps& ops) {
                                    ops.fchmod = [](int, mode_t) {
                                        return fail_with(EPERM);
                                    };
                                }},
                    StepFailure{"Write",
                                [](FileOps& ops) {
                                    ops.write = [](int, const void*, std::size_t) -> ssize_t {
                                        return fail_with(ENOSPC);
                                    };
                                }},
                    StepFailure{"WriteAfterShortWrite",
                                [](FileOps& ops) {
                                    ops.write = [calls = 0](int fd, const void* data,
                                                            std::size_t) mutable -> ssize_t {
                                        // The first call writes only three octets and reports
                                        // that; the next fails. Progress made before a failure
                                        // must not count as success.
                                        return ++calls == 1 ? ::write(fd, data, 3) : fail_with(EIO);
                                    };
                                }},
                    StepFailure{"WriteOfNothing",
                                [](FileOps& ops) {
                                    ops.write = [](int, const void*, std::size_t) -> ssize_t {
                                        // A write that reports zero octets moves nothing, and
                                        // atomic_write must then fail.
                                        return 0;
                                    };
                                }},
                    StepFailure{"Fsync",
                                [](FileOps& ops) {
                                    ops.fsync = [](int) {
                                        return fail_with(EIO);
                                    };
                                }},
                    StepFailure{"Close",
                                [](FileOps& ops) {
                                    ops.close = [](int fd) {
                                        ::close(fd);
                                        return fail_with(EIO);
                                    };
                                }},
                    StepFailure{"Rename",
                                [](FileOps& ops) {
                                    ops.rename = [](const char*, const char*) {
                                        // EXDEV is what rename reports when the two paths lie on
                                        // different filesystems.
                                        return fail_with(EXDEV);
                                    };
                                }}),
    [](const auto& info) { return info.param.step; });

TEST(AtomicWrite, ShortAndInterruptedWritesAreCompleted) {
    TempDir dir;
    auto path = dir.write("SnmpAgent.xml", "old");
    auto ops = FileOps::system();
    ops.write = [calls = 0](int fd, const void* data, std::size_t) mutable -> ssize_t {
        // Odd calls write one octet and even calls fail with EINTR. The eight octets of "new text"
        // therefore take fifteen calls: each interruption is retried and each short write
        // continued.
        return ++calls % 2 == 0 ? fail_with(EINTR) : ::write(fd, data, 1);
    };
    ASSERT_TRUE(atomic_write(path, "new text", ops));
    EXPECT_EQ(dir.read("SnmpAgent.xml"), "new text");
}

TEST(AtomicWrite, KeepsTheTargetsMode) {
    // The group and other bits vary, so the replacement must take the target's own mode rather
    // than a fixed one.
    for (mode_t mode : {0600, 0640, 0604}) {
        TempDir dir;
        auto path = dir.write("SnmpAgent.xml", "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(atomic_write(path, "new"));
        EXPECT_EQ(mode_of(path), mode);
        EXPECT_EQ(dir.read("SnmpAgent.xml"), "new");
    }
}

TEST(AtomicWrite, NewFileIsPrivate) {
    TempDir dir;
    ASSERT_TRUE(atomic_write(dir.path() / "fresh.xml", "text"));
    // With no target to copy a mode from, the new file is readable and writable by its owner only.
    EXPECT_EQ(mode_of(dir.path() / "fresh.xml"), 0600u);
}

TEST(AtomicWrite, TemporaryNameAndBareFileName) {
    TempDir dir;
    CurrentDirectory inside(dir.path());
    dir.write("SnmpAgent.xml", "old");
    std::string created;
    auto ops = FileOps::system();
    // The hook records the path atomic_write creates, then opens it for real.
    ops.open = [&created](const char* path, int flags, mode_t mode) {
        created = path;
        return ::open(path, flags, mode);
    };
    ASSERT_TRUE(atomic_write("SnmpAgent.xml", "new", ops));
    // The temporary sits beside the target under a dotted name holding the process id and ending
    // in ".tmp"; a bare file name gets "./" as its directory.
    auto prefix = fmt::format("./.SnmpAgent.xml.{}.", ::getpid());
    EXPECT_TRUE(created.starts_with(prefix) && created.ends_with(".tmp")) << created;
    EXPECT_EQ(dir.read("SnmpAgent.xml"), "new");
}

TEST(AtomicWrite, AnExistingTemporaryIsNotRemoved) {
    TempDir dir;
    auto path = dir.write("SnmpAgent.xml", "old");
    auto ops = FileOps::system();
    ops.open = [](const char* path, int flags, mode_t mode) {
        // The hook puts a file at the temporary's path just before the real open, so the create
        // meets an existing file.
        std::ofstream(path) << "someone else's";
        return ::open(path, flags, mode);
    };
    auto result = atomic_write(path, "new", ops);
    ASSERT_FALSE(result);
    // file_exists shows the create refuses an existing file. Two entries show that file was left
    // in place.
    EXPECT_EQ(result.error().io_error()->code(), std::errc::file_exists);
    EXPECT_EQ(dir.snapshot().size(), 2u);
    EXPECT_EQ(dir.read("SnmpAgent.xml"), "old");
}

TEST(AtomicWrite, UnwritableDirectoryFailsAtCreation) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root ignores directory permissions";
    }
    TempDir dir;
    auto path = dir.write("SnmpAgent.xml", "old");
    // Read and execute only: the target can still be read, but no temporary can be created beside
    // it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    auto result = atomic_write(path, "new");
    ::chmod(dir.path().c_str(), 0700);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().io_error()->code(), std::errc::permission_denied);
    EXPECT_EQ(dir.read("SnmpAgent.xml"), "old");
}

// A process id that names no process any more: a child that has exited and been reaped.
pid_t gone_process() {
    // The child exits at once, and waiting reaps it so its id no longer names a process.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// ForeignFile is a regular file owned by another user.
enum class Entry { File, Directory, Link, ForeignFile };

struct LeftoverCase {
    std::string name;
    Entry entry;
    bool removed;
};

TEST(RemoveStaleTemporaries, RemovesOnlyTheWritersOwnLeftovers) {
    TempDir dir;
    const auto path = dir.write("SnmpAgent.xml", "<SnmpAgent/>");
    const auto gone = gone_process();
    const auto self = ::getpid();
    // Only a regular file named ".SnmpAgent.xml.<pid>.<counter>.tmp" with a numeric counter is
    // removed, and only when its pid is the gone child or this process. Kept are pid 1 and 0,
    // another target's name, a missing dot or counter, an extra suffix, a directory and a symlink.
    std::vector<LeftoverCase> cases = {
        {fmt::format(".SnmpAgent.xml.{}.0.tmp", gone), Entry::File, true},
        // Start-up runs before this process writes: its own id is an earlier process's.
        {fmt::format(".SnmpAgent.xml.{}.7.tmp", self), Entry::File, true},
        {".SnmpAgent.xml.1.0.tmp", Entry::File, false}, // a running process
        {".SnmpAgent.xml.0.0.tmp", Entry::File, false},
        {fmt::format(".Other.xml.{}.0.tmp", gone), Entry::File, false},
        {fmt::format("SnmpAgent.xml.{}.0.tmp", gone), Entry::File, false},
        {fmt::format(".SnmpAgent.xml.{}.x.tmp", gone), Entry::File, false},
        {fmt::format(".SnmpAgent.xml.{}.tmp", gone), Entry::File, false},
        {fmt::format(".SnmpAgent.xml.{}.0.tmp.bak", gone), Entry::File, false},
        {fmt::format(".SnmpAgent.xml.{}.1.tmp", gone), Entry::Directory, false},
        {fmt::format(".SnmpAgent.xml.{}.2.tmp", gone), Entry::Link, false},
    };
    // Changing a file's owner needs root, so the foreign-owned case is added only then.
    if (::geteuid() == 0) {
        cases.push_back({fmt::format(".SnmpAgent.xml.{}.3.tmp", gone), Entry::ForeignFile, false});
    }
    std::vector<std::filesystem::path> expected;
    for (const auto& c : cases) {
        const auto entry = dir.path() / c.name;
        switch (c.entry) {
        case Entry::Directory:
            std::filesystem::create_directory(entry);
            break;
        case Entry::Link:
            // The link points at the real target, whose text is checked at the end.
            std::filesystem::create_symlink(path, entry);
            break;
        case Entry::File:
        case Entry::ForeignFile:
            dir.write(c.name, "password copy");
            if (c.entry == Entry::ForeignFile) {
                ASSERT_EQ(::chown(entry.c_str(), 65534, 65534), 0);
            }
            break;
        }
        if (c.removed) {
            expected.push_back(entry);
        }
    }

    auto removed = remove_stale_temporaries(path);
    // Both lists are sorted so the comparison ignores the order of removal.
    std::ranges::sort(removed);
    std::ranges::sort(expected);
    EXPECT_EQ(removed, expected);
    for (const auto& c : cases) {
        // symlink_status looks at each entry itself, not at what a link points to.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / c.name)),
                  !c.removed)
            << c.name;
    }
    EXPECT_EQ(dir.read("SnmpAgent.xml"), "<SnmpAgent/>");
}

TEST(RemoveStaleTemporaries, MissingDirectoryRemovesNothing) {
    TempDir dir;
    // A directory that does not exist yields an empty list rather than a failure.
    EXPECT_TRUE(remove_stale_temporaries(dir.path() / "absent" / "SnmpAgent.xml").empty());
}

} // namespace
} // namespace quarvel::agent::config

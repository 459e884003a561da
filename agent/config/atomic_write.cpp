/*
 * Replaces a file by writing a temporary file beside it and renaming that file over the target,
 * and removes temporaries left behind by writers that have exited. TemporaryFile closes and
 * unlinks the temporary on every early return, until mark_renamed is called. FileOps sends each
 * step through replaceable functions, so a test can fail any one of them. The temporary name
 * carries the process id and a per-process counter, and remove_stale_temporaries parses that name
 * back to decide whether the writer still runs.
 */
#include "agent/config/atomic_write.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::config {
namespace {

// Makes temporary file names unique within the process.
std::atomic<std::uint64_t> TEMP_FILE_SEQUENCE{0};

// The temporary file while it is being written: closed and removed unless it was renamed.
class TemporaryFile {
public:
    // ops is kept by reference, so it has to outlive the object; in atomic_write it is the
    // caller's argument.
    TemporaryFile(std::filesystem::path path, int fd, const FileOps& ops)
        : path_(std::move(path)), fd_(fd), ops_(ops) {}
    // The descriptor is closed here only if close() has not already taken it. The unlink is a
    // direct system call, not one of ops.
    ~TemporaryFile() {
        if (fd_ >= 0) {
            ops_.close(fd_);
        }
        if (!renamed_) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // Closes the descriptor once; a failed close is not retried.
    int close() { return ops_.close(std::exchange(fd_, -1)); }
    void mark_renamed() { renamed_ = true; }

private:
    std::filesystem::path path_;
    int fd_;
    const FileOps& ops_;
    bool renamed_ = false;
};

std::unexpected<Error> os_failure() {
    return std::unexpected(Error::io(IoError::last_os_error()));
}

// Loops until every byte is written: a short write continues from where it stopped, EINTR retries,
// and a zero return is an error so the loop cannot spin forever.
Result<void> write_all(const FileOps& ops, int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ops.write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return os_failure();
        }
        if (written == 0) {
            return std::unexpected(Error::io(IoError::other("failed to write whole buffer")));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Where atomic_write puts the temporary files of `path`, and the name they start with after
// their leading dot.
struct TemporaryLocation {
    std::filesystem::path directory;
    std::string name;
};

// "SnmpAgent.xml" alone gives directory "." and that name. A file name that is not valid UTF-8 is
// replaced in the temporary names only, never in the target.
TemporaryLocation temporary_location(const std::filesystem::path& path) {
    auto directory = path.parent_path();
    if (directory.empty()) {
        directory = ".";
    }
    auto name = path.filename().string();
    if (!snmp::is_valid_utf8(name)) {
        name = "SnmpAgent.xml";
    }
    return {std::move(directory), std::move(name)};
}

// The process id in a temporary file name ".{name}.{pid}.{n}.tmp", if `entry` is one.
std::optional<pid_t> writer_of(std::string_view entry, std::string_view name) {
    // Example with name "agent.xml": ".agent.xml.1234.7.tmp" has the name at offset 1 and a dot at
    // offset 10; the numbers "1234.7" split at the dot into pid 1234 and sequence 7.
    constexpr std::string_view suffix = ".tmp";
    if (entry.size() < name.size() + 2 || entry[0] != '.' || entry.substr(1, name.size()) != name ||
        entry[name.size() + 1] != '.' || !entry.ends_with(suffix)) {
        return std::nullopt;
    }
    auto numbers = entry.substr(name.size() + 2);
    numbers.remove_suffix(suffix.size());
    const auto dot = numbers.find('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    const auto all_digits = [](std::string_view text) {
        return !text.empty() &&
               std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto pid_text = numbers.substr(0, dot);
    if (!all_digits(pid_text) || !all_digits(numbers.substr(dot + 1))) {
        return std::nullopt;
    }
    pid_t pid = 0;
    const auto* last = pid_text.data() + pid_text.size();
    const auto [end, error] = std::from_chars(pid_text.data(), last, pid);
    // An out-of-range value is rejected, and so is pid 0, since kill with 0 targets the process
    // group rather than one process.
    if (error != std::errc{} || end != last || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// True while a process with this id runs, or may run (one of another user answers EPERM).
bool process_runs(pid_t pid) {
    // Signal 0 only checks that the process exists; only ESRCH means it is gone, so EPERM counts
    // as running.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Best effort: makes the rename itself durable.
void sync_directory(const std::filesystem::path& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

FileOps FileOps::system() {
    return {
        .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        .fchmod = ::fchmod,
        .write = ::write,
        .fsync = ::fsync,
        .close = ::close,
        .rename = ::rename,
    };
}

Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                          const FileOps& ops) {
    // The temporary sits in the target's directory so the rename stays within one filesystem and
    // replaces the target in a single step.
    const auto [directory, name] = temporary_location(path);
    auto temp_path =
        directory / fmt::format(".{}.{}.{}.tmp", name, ::getpid(), TEMP_FILE_SEQUENCE.fetch_add(1));
    int fd = ops.open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return os_failure();
    }
    TemporaryFile temp(temp_path, fd, ops);
    struct stat target {};
    // When the target exists, its permission bits are copied; if stat fails, for example because
    // there is no target yet, the file keeps 0600.
    if (::stat(path.c_str(), &target) == 0 && ops.fchmod(temp.fd(), target.st_mode & 07777) != 0) {
        return os_failure();
    }
    QUARVEL_TRY(write_all(ops, temp.fd(), bytes));
    // The data is synced before the rename so the name never points at unwritten content; closing
    // through temp stops the destructor from closing the descriptor again.
    if (ops.fsync(temp.fd()) != 0 || temp.close() != 0) {
        return os_failure();
    }
    // On a failed rename the destructor removes the temporary and the target stays as it was.
    if (ops.rename(temp.path().c_str(), path.c_str()) != 0) {
        return os_failure();
    }
    // After this the destructor no longer unlinks the path, which now names the target.
    temp.mark_renamed();
    // Errors here are ignored; the write has already succeeded.
    sync_directory(directory);
    return {};
}

std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& path) {
    const auto [directory, name] = temporary_location(path);
    std::vector<std::filesystem::path> removed;
    std::error_code error;
    // An error from the iterator ends the scan, and the files removed so far are still returned.
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        const auto& entry = *it;
        const auto writer = writer_of(entry.path().filename().string(), name);
        // Names that do not match are skipped, as are those of other processes that still run;
        // this process's own id is always treated as stale.
        if (!writer || (*writer != ::getpid() && process_runs(*writer))) {
            continue;
        }
        // Examined without following links: only this user's own regular files go.
        struct stat info {};
        // lstat so a symbolic link is never followed; only regular files owned by the effective
        // user are removed.
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        // A failed unlink leaves the file and it is not reported.
        if (::unlink(entry.path().c_str()) == 0) {
            removed.push_back(entry.path());
        }
    }
    return removed;
}

} // namespace quarvel::agent::config

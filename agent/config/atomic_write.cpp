#include "agent/config/atomic_write.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "agent/config/text.hpp"

namespace quarvel::agent::config {
namespace {

// Makes temporary file names unique within the process.
std::atomic<std::uint64_t> TEMP_FILE_SEQUENCE{0};

// The temporary file while it is being written: closed and removed unless it was renamed.
class TemporaryFile {
public:
    TemporaryFile(std::filesystem::path path, int fd, const FileOps& ops)
        : path_(std::move(path)), fd_(fd), ops_(ops) {}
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
    auto directory = path.parent_path();
    if (directory.empty()) {
        directory = ".";
    }
    auto name = path.filename().string();
    if (!is_valid_utf8(name)) {
        name = "SnmpAgent.xml";
    }
    auto temp_path =
        directory / fmt::format(".{}.{}.{}.tmp", name, ::getpid(), TEMP_FILE_SEQUENCE.fetch_add(1));
    int fd = ops.open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return os_failure();
    }
    TemporaryFile temp(temp_path, fd, ops);
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && ops.fchmod(temp.fd(), target.st_mode & 07777) != 0) {
        return os_failure();
    }
    if (auto written = write_all(ops, temp.fd(), bytes); !written) {
        return written;
    }
    if (ops.fsync(temp.fd()) != 0 || temp.close() != 0) {
        return os_failure();
    }
    if (ops.rename(temp.path().c_str(), path.c_str()) != 0) {
        return os_failure();
    }
    temp.mark_renamed();
    sync_directory(directory);
    return {};
}

} // namespace quarvel::agent::config

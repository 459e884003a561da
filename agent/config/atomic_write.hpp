#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "agent/core/error.hpp"

namespace quarvel::agent::config {

// The system calls atomic_write makes on the temporary file, so tests can fail any step. Each
// follows the system call's contract (-1 and errno on failure).
struct FileOps {
    std::function<int(const char* path, int flags, mode_t mode)> open;
    std::function<int(int fd, mode_t mode)> fchmod;
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
    std::function<int(int fd)> fsync;
    std::function<int(int fd)> close;
    std::function<int(const char* from, const char* to)> rename;

    // The real system calls.
    static FileOps system();
};

// Replaces the file at `path` by `bytes`: a new temporary file beside it (".{name}.{pid}.{n}.tmp",
// mode 0600, then the target's mode when the target exists) is written, synced, closed and
// renamed over the target, and the directory is synced. On failure the temporary file is removed
// and the target is untouched.
Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                          const FileOps& ops = FileOps::system());

// Removes the temporary files that atomic_write calls of processes that no longer run left
// beside `path`: regular files of this user named as above whose process id names no running
// process. For use at start-up, before this process writes the file: a temporary bearing this
// process's own id is then a leftover of an earlier process that had the same id. Files that do
// not match, or cannot be examined or removed, stay. Returns the paths removed.
std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& path);

} // namespace quarvel::agent::config

/*
 * Appends log lines to a file that rotates by size and reports its own failures on an error
 * descriptor. `FileSink::write` calls `append`, which creates missing directories, runs `rotate`
 * when the file has reached its size limit, then opens, writes and closes the file once per line.
 * `rotate` shifts the numbered copies up by one, dropping the oldest.
 */
#include "agent/app/log_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quarvel::agent::app::logging {

namespace {

// Reads `errno` at once, so it must run right after the failing call, before anything else can
// change it.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// Only existence matters to the callers except `append`, which also reads the size.
bool has_metadata(const std::filesystem::path& path, struct stat& info) {
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

std::filesystem::path rotated_path(const std::filesystem::path& path, std::uint64_t n) {
    auto rotated = path;
    rotated += "." + std::to_string(n);
    return rotated;
}

std::error_code FileSink::rotate() const {
    // Removing the oldest copy first frees its name for the shift; a copy that is already missing
    // is fine.
    if (::unlink(rotated_path(path_, max_files_).c_str()) != 0 && errno != ENOENT) {
        return last_error();
    }
    struct stat info {};
    // Runs from the highest number down so no rename overwrites a copy not yet moved; with 3
    // files: unlink .3, then .2 to .3, .1 to .2 and the live file to .1. With one file the loop
    // does not run.
    for (auto k = max_files_ - 1; k >= 1; --k) {
        const auto from = rotated_path(path_, k);
        if (has_metadata(from, info) &&
            ::rename(from.c_str(), rotated_path(path_, k + 1).c_str()) != 0) {
            return last_error();
        }
    }
    if (has_metadata(path_, info) && ::rename(path_.c_str(), rotated_path(path_, 1).c_str()) != 0) {
        return last_error();
    }
    return {};
}

std::error_code FileSink::append(std::string_view line) const {
    if (path_.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path_.parent_path(), error);
        if (error) {
            return error;
        }
    }
    struct stat info {};
    // A `max_files_` of 0 turns rotation off, and the file then grows without limit.
    if (has_metadata(path_, info) && max_files_ != 0 &&
        static_cast<std::uint64_t>(info.st_size) >= max_bytes_) {
        if (const auto error = rotate()) {
            return error;
        }
    }
    // `O_APPEND` keeps each line at the end even when another writer has moved or grown the file
    // since the last record.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return last_error();
    }
    std::string text(line);
    text.push_back('\n');
    // The close result is dropped here; the write error is the one reported.
    if (const auto error = write_all(fd, text)) {
        ::close(fd);
        return error;
    }
    if (::close(fd) != 0) {
        return last_error();
    }
    return {};
}

void FileSink::write(std::string_view line, Clock clock, int error_fd) const {
    if (const auto error = append(line)) {
        write_failure_line(
            error_fd, clock,
            fmt::format("cannot write log file {}: {}", path_.string(), error.message()));
    }
}

} // namespace quarvel::agent::app::logging

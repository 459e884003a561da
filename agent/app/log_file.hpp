#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "agent/app/log_line.hpp"

namespace quarvel::agent::app::logging {

// `path` with "." and `n` appended to its last component: agent.log and 2 give agent.log.2.
std::filesystem::path rotated_path(const std::filesystem::path& path, std::uint64_t n);

// The size-rotated log file. No handle is kept: every line opens the file for appending and
// closes it, so the file may be moved or removed by others between records.
class FileSink {
public:
    FileSink(std::filesystem::path path, std::uint64_t max_bytes, std::uint64_t max_files)
        : path_(std::move(path)), max_bytes_(max_bytes), max_files_(max_files) {}

    // Creates missing directories, rotates when the file has reached the maximum size, then
    // appends the line and a line feed. On failure the line is lost and "cannot write log file
    // {path}: {error}" goes to `error_fd`.
    void write(std::string_view line, Clock clock, int error_fd) const;

    const std::filesystem::path& path() const { return path_; }

private:
    std::error_code append(std::string_view line) const;
    std::error_code rotate() const;

    std::filesystem::path path_;
    std::uint64_t max_bytes_;
    std::uint64_t max_files_;
};

} // namespace quarvel::agent::app::logging

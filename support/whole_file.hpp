#pragma once

// Reading a file whole, within a bound: the one reader under every whole-file read (the
// configuration file, MIB files, the host's files). Each caller turns the error into its own.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <expected>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <unistd.h>

namespace quarvel::support {

// The error of a file longer than the limit a read was given. Operating-system errors are of the
// system category, so this one (of the generic category) is never one of them.
inline std::error_code file_over_limit() {
    return std::make_error_code(std::errc::file_too_large);
}

// The whole file at `path` in a `Buffer` (std::string or a vector of octets). Fails with the
// operating system's error when the file cannot be opened or read, and with file_over_limit()
// when it is longer than `limit` octets; never holds more than `limit` + 1 octets, the one over
// telling a longer file from one of exactly the limit.
template <class Buffer = std::string>
std::expected<Buffer, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                       std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    const std::size_t cap = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
    Buffer bytes;
    // Reads land on the stack and only what came is appended: growing the buffer first would
    // zero-fill a whole chunk for every read.
    std::array<typename Buffer::value_type, 65536> chunk;
    std::error_code error;
    while (bytes.size() < cap) {
        const ssize_t got = ::read(fd, chunk.data(), std::min(chunk.size(), cap - bytes.size()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = std::error_code(errno, std::system_category());
            break;
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk.data(), chunk.data() + got);
    }
    ::close(fd);
    if (error) {
        return std::unexpected(error);
    }
    if (bytes.size() > limit) {
        return std::unexpected(file_over_limit());
    }
    return bytes;
}

} // namespace quarvel::support

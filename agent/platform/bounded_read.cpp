#include "agent/platform/bounded_read.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace quarvel::agent::platform {
namespace {

constexpr std::size_t chunk_size = 16384;

std::size_t saturating_increment(std::size_t limit) {
    return limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
}

} // namespace

std::string_view to_string(BoundedReadError error) {
    return error == BoundedReadError::LimitExceeded ? "command output exceeds configured limit"
                                                    : "command output could not be read";
}

BoundedStream::Step BoundedStream::read_once() {
    const std::size_t cap = saturating_increment(limit_);
    // Read into a chunk on the stack and append what came: growing the bytes first would
    // zero-fill a whole chunk for every read, most of it then cut off again.
    std::array<std::uint8_t, chunk_size> chunk;
    const std::size_t want = std::min(chunk.size(), cap - bytes_.size());
    const ssize_t got = ::read(fd_, chunk.data(), want);
    if (got < 0) {
        return errno == EINTR || errno == EAGAIN ? Step::More : Step::Failed;
    }
    bytes_.insert(bytes_.end(), chunk.data(), chunk.data() + got);
    if (got == 0 || bytes_.size() >= cap) {
        return Step::Eof;
    }
    return Step::More;
}

std::expected<snmp::Bytes, BoundedReadError> read_bounded(int fd, std::size_t limit) {
    BoundedStream stream(fd, limit);
    BoundedStream::Step step = BoundedStream::Step::More;
    while (step == BoundedStream::Step::More) {
        step = stream.read_once();
    }
    ::close(fd);
    if (step == BoundedStream::Step::Failed) {
        return std::unexpected(BoundedReadError::ReadFailed);
    }
    if (stream.over_limit()) {
        return std::unexpected(BoundedReadError::LimitExceeded);
    }
    return stream.take();
}

ManagedResult<snmp::Bytes> read_file_bounded(const std::filesystem::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    auto bytes = read_bounded(fd, limit);
    if (!bytes) {
        if (bytes.error() == BoundedReadError::LimitExceeded) {
            return std::unexpected(ManagedObjectError::limit_exceeded(
                "operating-system file exceeds collection limit"));
        }
        return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    return std::move(*bytes);
}

} // namespace quarvel::agent::platform

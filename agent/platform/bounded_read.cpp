#include "agent/platform/bounded_read.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <unistd.h>

#include "support/whole_file.hpp"

namespace quarvel::agent::platform {
namespace {

constexpr std::size_t chunk_size = 16384;

std::size_t saturating_increment(std::size_t limit) {
    return limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
}

} // namespace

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

ManagedResult<snmp::Bytes> read_file_bounded(const std::filesystem::path& path, std::size_t limit) {
    auto bytes = support::read_whole_file<snmp::Bytes>(path, limit);
    if (!bytes) {
        if (bytes.error() == support::file_over_limit()) {
            return std::unexpected(ManagedObjectError::limit_exceeded(
                "operating-system file exceeds collection limit"));
        }
        return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    return std::move(*bytes);
}

} // namespace quarvel::agent::platform

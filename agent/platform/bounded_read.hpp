#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

#include "agent/core/managed_object_error.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent::platform {

// Why a bounded read of a stream stopped short.
enum class BoundedReadError : std::uint8_t { ReadFailed, LimitExceeded };

// "command output exceeds configured limit" or the read failure's text.
std::string_view to_string(BoundedReadError error);

// Collects one descriptor's bytes up to `limit` + 1 octets (saturating), the extra octet telling
// an over-long source from one of exactly the limit. Never holds more than that.
class BoundedStream {
public:
    enum class Step : std::uint8_t { More, Eof, Failed };

    BoundedStream(int fd, std::size_t limit) : fd_(fd), limit_(limit) {}

    // One read(2) of what is available; EINTR and EAGAIN give More.
    Step read_once();
    bool over_limit() const { return bytes_.size() > limit_; }
    snmp::Bytes take() { return std::move(bytes_); }

private:
    int fd_;
    std::size_t limit_;
    snmp::Bytes bytes_;
};

// Reads a (blocking) descriptor to end of file or until more than `limit` octets were read,
// then closes it.
std::expected<snmp::Bytes, BoundedReadError> read_bounded(int fd, std::size_t limit);

// Reads a whole file, never more than `limit` + 1 octets. A file that cannot be opened or read
// is ResourceUnavailable; a longer one LimitExceeded.
ManagedResult<snmp::Bytes> read_file_bounded(const std::filesystem::path& path, std::size_t limit);

} // namespace quarvel::agent::platform

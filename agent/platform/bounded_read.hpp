#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "agent/core/managed_object_error.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent::platform {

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

// Reads a whole file, never more than `limit` + 1 octets. A file that cannot be opened or read
// is ResourceUnavailable; a longer one LimitExceeded.
ManagedResult<snmp::Bytes> read_file_bounded(const std::filesystem::path& path, std::size_t limit);

} // namespace quarvel::agent::platform

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/host/storage/storage_sample.hpp"
#include "agent/platform/sysinfo.hpp"

namespace quarvel::agent::storage {

// A mountinfo field with its octal escapes ("\040") decoded, as raw octets; ResourceUnavailable
// for a backslash without three octal digits after it.
ManagedResult<std::string> decode_mountinfo_field(std::string_view field);

// The mounts of a /proc/self/mountinfo text. Mount points and sources are octets: a mount point
// that is no UTF-8 is kept, and shown with replacement characters.
struct Mountinfo {
    // Every mount but those of network file systems, in the table's order.
    std::vector<platform::MountEntry> local;
    // The network file systems, sorted by identity, each identity once.
    std::vector<MountObservation> remote;
};

// ResourceUnavailable for a line without a well-placed "-" field or with a bad escape.
ManagedResult<Mountinfo> parse_linux_mountinfo(std::string_view text);

} // namespace quarvel::agent::storage

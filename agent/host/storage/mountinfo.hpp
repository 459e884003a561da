#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/host/storage/storage_sample.hpp"

namespace quarvel::agent::storage {

// A mountinfo field with its octal escapes ("\040") decoded, as raw octets; ResourceUnavailable
// for a backslash without three octal digits after it.
ManagedResult<std::string> decode_mountinfo_field(std::string_view field);

// The network file systems of a /proc/self/mountinfo text, sorted by identity, each identity
// once. Mount points and sources are octets: a mount point that is no UTF-8 is kept, and shown
// with replacement characters. ResourceUnavailable for a line without a well-placed "-" field or
// with a bad escape.
ManagedResult<std::vector<MountObservation>> parse_linux_remote_mounts(std::string_view text);

} // namespace quarvel::agent::storage

#pragma once

// The one reader of the mount table, /proc/self/mountinfo. The kernel separates its fields with
// spaces and writes a space, tab, line feed or backslash inside a path, source or type as the
// octal escape \040, \011, \012 or \134; every other octet, a carriage return or a vertical tab
// among them, stands for itself. A backslash in the table therefore always begins an escape: a
// name holding the text "\040" is written \134040.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent::platform {

// One mount of the table, its fields decoded.
struct MountEntry {
    // The mount's ID (the first field), unique among the mounts of the table: octets.
    std::string mount_id;
    // The mounted source (the second field after "-"): octets.
    std::string device;
    // Octets, not necessarily UTF-8.
    std::string mount_point;
    // As the table writes it: octets, not necessarily UTF-8.
    std::string type;
    // Mounted read-only, or on a read-only file system.
    bool read_only = false;
    // The mount's own read-only flag alone.
    bool mount_read_only = false;
};

// A mountinfo field with its octal escapes decoded, as raw octets: a backslash and three octal
// digits stand for the octet of that number modulo 256. ResourceUnavailable for a backslash
// without three octal digits after it, which the kernel never writes.
ManagedResult<std::string> decode_mountinfo_field(std::string_view field);

// The mounts of a mountinfo text, in its order. Lines end at line feeds (a carriage return before
// one is dropped) and blank lines are passed over; fields are split at runs of spaces and tabs.
// ResourceUnavailable for a line without a well-placed "-" field or with a bad escape.
ManagedResult<std::vector<MountEntry>> parse_linux_mountinfo(std::string_view text);

// The mount table of the host under `root` (its proc/self/mountinfo), read whole: at most 8 MiB.
ManagedResult<snmp::Bytes> read_mountinfo(const std::filesystem::path& root);

} // namespace quarvel::agent::platform

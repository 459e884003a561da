#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "snmp/value.hpp"

namespace quarvel::agent::host_system {

// What the host tells about its boot: the kernel command line and the kernel's thread limit.
struct UnixBootMetadata {
    std::string initial_load_parameters;
    std::int32_t max_processes = 0;
};

// The date, sessions and boot facts of one refresh.
struct PlatformMetadata {
    snmp::Bytes date;
    std::string initial_load_parameters; // not yet cut to its served length
    std::uint32_t user_count = 0;
    std::int32_t max_processes = 0;
};

// Reads /proc/cmdline and /proc/sys/kernel/threads-max under `root`. Never fails: an unreadable
// command line is empty, an unreadable or unparsable thread limit 0. Blocks its thread.
UnixBootMetadata collect_unix_boot_metadata(const std::filesystem::path& root);

// The thread limit text as served: above 2147483647 saturates, anything unparsable is 0.
std::int32_t parse_max_processes(std::string_view text);

// The lines of `who` output that hold more than white space.
std::uint32_t count_session_lines(const snmp::Bytes& output);

} // namespace quarvel::agent::host_system

/*
 * Reads the kernel command line and thread limit under a root, and counts the non-blank lines of
 * who output. Each path turns failure into an empty text or 0 rather than an error.
 */
#include "agent/host/host_system/platform_metadata.hpp"

#include <algorithm>
#include <limits>

#include "agent/platform/bounded_read.hpp"
#include "agent/platform/host_files.hpp"
#include "snmp/text.hpp"
#include "snmp/utf8.hpp"

namespace quarvel::agent::host_system {

namespace {

// Read caps: 128 KiB for the command line, 4 KiB for the thread limit.
constexpr std::size_t cmdline_limit = 131072;
constexpr std::size_t threads_max_limit = 4096;

// A host file decoded lossily and trimmed; nothing when it cannot be read.
std::optional<std::string> trimmed_text(const std::filesystem::path& path, std::size_t limit) {
    const auto bytes = platform::read_file_bounded(path, limit);
    if (!bytes) {
        return std::nullopt;
    }
    const auto text = snmp::to_utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return std::string(snmp::trim_unicode(text));
}

} // namespace

std::int32_t parse_max_processes(std::string_view text) {
    // Trimmed again because callers may pass untrimmed text. "4294967296" clamps to 2147483647,
    // and "abc" gives 0.
    const auto value = platform::parse_decimal_plus(snmp::trim_unicode(text));
    if (!value) {
        return 0;
    }
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(std::min(*value, max));
}

UnixBootMetadata collect_unix_boot_metadata(const std::filesystem::path& root) {
    UnixBootMetadata metadata;
    metadata.initial_load_parameters =
        trimmed_text(root / "proc/cmdline", cmdline_limit).value_or("");
    const auto threads_max = trimmed_text(root / "proc/sys/kernel/threads-max", threads_max_limit);
    metadata.max_processes = threads_max ? parse_max_processes(*threads_max) : 0;
    return metadata;
}

std::uint32_t count_session_lines(const snmp::Bytes& output) {
    const auto text = snmp::to_utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(output.data()), output.size()));
    std::string_view rest = text;
    std::uint64_t count = 0;
    while (!rest.empty()) {
        auto line = platform::next_line(rest);
        // CRLF output is counted like LF output.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // Empty lines and lines of white space alone are not sessions.
        if (!snmp::trim_unicode(line).empty()) {
            ++count;
        }
    }
    // Saturates at 4294967295 instead of wrapping.
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace quarvel::agent::host_system

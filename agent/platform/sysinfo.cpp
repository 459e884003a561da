/*
 * Reads host figures from text files under the root: memory from /proc/meminfo, host name and
 * kernel release from /proc/sys/kernel, uptime from /proc/uptime, and distribution names from
 * os-release. Each reader joins the absolute path below root_ through under_root and reads the
 * whole file up to 64 KiB. When a file or field is missing, the reader returns an empty or zero
 * result. Texts pass through host_text, which trims them and decodes them lossily to UTF-8.
 */
#include "agent/platform/sysinfo.hpp"

#include "agent/platform/host_files.hpp"
#include "snmp/text.hpp"
#include "snmp/utf8.hpp"
#include "support/whole_file.hpp"

namespace quarvel::agent::platform {

namespace {

constexpr std::size_t small_file_limit = 64 * 1024;

// A meminfo figure ("MemTotal:  16314204 kB") in octets.
std::optional<std::uint64_t> meminfo_octets(std::string_view meminfo, std::string_view key) {
    const auto field = find_field(meminfo, key, ':');
    if (!field) {
        return std::nullopt;
    }
    auto digits = *field;
    // The unit is dropped, and the figure is multiplied by 1024 whether or not it had one.
    // Example: "16314204 kB" gives 16705744896 octets.
    if (digits.ends_with("kB")) {
        digits = snmp::trim_ascii(digits.substr(0, digits.size() - 2));
    }
    const auto kib = parse_decimal(digits);
    // Refuses a figure whose product with 1024 would overflow 64 bits.
    if (!kib || *kib > UINT64_MAX / 1024) {
        return std::nullopt;
    }
    return *kib * 1024;
}

// A trimmed host text as UTF-8; nothing when it is empty.
std::optional<std::string> host_text(std::string_view raw) {
    const auto trimmed = snmp::trim_ascii(raw);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return snmp::to_utf8_lossy(trimmed);
}

// An os-release value without its shell quoting ("Debian GNU/Linux" or 'x' or bare).
std::string unquote(std::string_view value) {
    // Only a value wrapped in a matching pair of quotes of one kind is unquoted; any other value
    // is returned as written.
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
        value.back() != value.front()) {
        return std::string(value);
    }
    std::string out;
    const auto inner = value.substr(1, value.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        // Inside double quotes a backslash is dropped and the character after it is kept, so
        // "a\"b" gives a"b. Inside single quotes, and as the last character, a backslash stays.
        if (inner[i] == '\\' && value.front() == '"' && i + 1 < inner.size()) {
            ++i;
        }
        out.push_back(inner[i]);
    }
    return out;
}

} // namespace

// relative_path drops the leading "/": joining root_ with an absolute path would discard root_.
std::filesystem::path SystemInfo::under_root(const std::filesystem::path& absolute) const {
    return root_ / absolute.relative_path();
}

MemoryInfo SystemInfo::memory() const {
    const auto meminfo = support::read_whole_file(under_root("/proc/meminfo"), small_file_limit);
    if (!meminfo) {
        return {};
    }
    MemoryInfo info;
    info.total = meminfo_octets(*meminfo, "MemTotal").value_or(0);
    // MemFree is used only when meminfo has no MemAvailable line.
    info.available = meminfo_octets(*meminfo, "MemAvailable")
                         .or_else([&] { return meminfo_octets(*meminfo, "MemFree"); })
                         .value_or(0);
    info.swap_total = meminfo_octets(*meminfo, "SwapTotal").value_or(0);
    info.swap_free = meminfo_octets(*meminfo, "SwapFree").value_or(0);
    return info;
}

std::optional<std::string> SystemInfo::host_name() const {
    const auto text =
        support::read_whole_file(under_root("/proc/sys/kernel/hostname"), small_file_limit);
    return text ? host_text(*text) : std::nullopt;
}

std::optional<std::string> SystemInfo::kernel_version() const {
    const auto text =
        support::read_whole_file(under_root("/proc/sys/kernel/osrelease"), small_file_limit);
    return text ? host_text(*text) : std::nullopt;
}

std::optional<std::uint64_t> SystemInfo::uptime_seconds() const {
    // "350735.47 234388.90": seconds up, then seconds idle.
    const auto text = support::read_whole_file(under_root("/proc/uptime"), small_file_limit);
    if (!text) {
        return std::nullopt;
    }
    const auto up = snmp::trim_ascii(*text);
    // Whole seconds only: "350735.47 234388.90" gives "350735". Searching for a space as well
    // covers a value without a fraction.
    return parse_decimal(up.substr(0, up.find_first_of(". ")));
}

std::optional<std::string> SystemInfo::os_release_field(std::string_view key) const {
    // The first os-release file that can be read decides: if it lacks the key, the second file is
    // not consulted.
    for (const char* candidate : {"/etc/os-release", "/usr/lib/os-release"}) {
        const auto text = support::read_whole_file(under_root(candidate), small_file_limit);
        if (!text) {
            continue;
        }
        const auto value = find_field(*text, key, '=');
        return value ? host_text(unquote(*value)) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> SystemInfo::os_name() const {
    return os_release_field("NAME");
}

std::optional<std::string> SystemInfo::long_os_version() const {
    return os_release_field("PRETTY_NAME");
}

} // namespace quarvel::agent::platform

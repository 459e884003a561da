/*
 * Turns the text of the mount table into mount entries. The file is read whole under a size cap
 * and cut into lines. Each line is split at runs of blanks and tabs, and its fields are picked out
 * by their position relative to a lone "-" separator. The mount point and source go through the
 * octal unescaping, while the ID and type are copied as they stand. One malformed line or bad
 * escape fails the whole parse rather than being skipped.
 */
#include "agent/platform/mountinfo.hpp"

#include <algorithm>

#include "agent/platform/bounded_read.hpp"
#include "agent/platform/host_files.hpp"
#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::platform {

namespace {

// The read cap, 8 MiB (8 × 1024 × 1024 octets).
constexpr std::size_t mountinfo_limit = 8388608;
// Positions in the split line, counted from zero: field 4 is the mount point and field 5 the
// mount's own options. Positions 0 to 5 are the fixed fields, so the "-" separator can stand no
// earlier than position 6.
constexpr std::size_t mount_point_field = 4;
constexpr std::size_t options_field = 5;
constexpr std::size_t first_separator_position = 6;

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// The fields of `line` into `fields`: the kernel writes a blank or tab inside a field as an
// escape, so each run of them separates two fields. Other white space belongs to its field.
void split_fields(std::string_view line, std::vector<std::string_view>& fields) {
    // Cleared first so one vector can be reused for every line of a parse.
    fields.clear();
    constexpr std::string_view separators = " \t";
    while (true) {
        const auto start = line.find_first_not_of(separators);
        if (start == std::string_view::npos) {
            return;
        }
        line.remove_prefix(start);
        const auto end = line.find_first_of(separators);
        fields.push_back(line.substr(0, end));
        // The rest keeps its leading separators; the next round skips them with find_first_not_of.
        line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
    }
}

// Matches whole comma-separated options only, so "ro" is found in "rw,ro" but not in
// "rootcontext=x"; an empty `options` matches only an empty `wanted`.
bool has_option(std::string_view options, std::string_view wanted) {
    while (true) {
        const auto end = options.find(',');
        if (options.substr(0, end) == wanted) {
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        options.remove_prefix(end + 1);
    }
}

// The mount of one line's `fields`.
ManagedResult<MountEntry> mount_of(const std::vector<std::string_view>& fields) {
    // Example: in "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
    // the "-" stands at position 7, so the type is field 8, the source field 9 and the file
    // system's options field 10. Requiring position + 3 fields makes sure the type and source
    // exist, while the file system's options may be absent.
    const auto separator = std::ranges::find(fields, std::string_view("-"));
    const auto position = static_cast<std::size_t>(separator - fields.begin());
    if (separator == fields.end() || position < first_separator_position ||
        fields.size() < position + 3) {
        return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    QUARVEL_TRY_ASSIGN(auto mount_point, decode_mountinfo_field(fields[mount_point_field]));
    QUARVEL_TRY_ASSIGN(auto source, decode_mountinfo_field(fields[position + 2]));
    const bool mount_read_only = has_option(fields[options_field], "ro");
    // The file system's own flag comes after the source; either makes the mount read-only.
    const bool read_only =
        mount_read_only || (fields.size() > position + 3 && has_option(fields[position + 3], "ro"));
    return MountEntry{.mount_id = std::string(fields[0]),
                      .device = std::move(source),
                      .mount_point = std::move(mount_point),
                      .type = std::string(fields[position + 1]),
                      .read_only = read_only,
                      .mount_read_only = mount_read_only};
}

} // namespace

ManagedResult<std::string> decode_mountinfo_field(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out.push_back(field[i]);
            continue;
        }
        const auto digits = field.substr(i + 1, 3);
        if (digits.size() != 3 || !std::ranges::all_of(digits, is_octal)) {
            return std::unexpected(ManagedObjectError::resource_unavailable());
        }
        // Each digit adds three bits: "040" gives (0 << 6) | (4 << 3) | 0 = 32, a blank. Three
        // octal digits reach 511, so the cast keeps the value modulo 256.
        out.push_back(static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) |
                                        (digits[2] - '0')));
        // Skips the three digits; the loop's increment then steps past the last of them.
        i += 3;
    }
    return out;
}

ManagedResult<std::vector<MountEntry>> parse_linux_mountinfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    std::vector<std::string_view> fields;
    while (!text.empty()) {
        auto line = next_line(text);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // Lines of only blanks are passed over here, so they never reach mount_of and fail there.
        if (snmp::trim_ascii(line).empty()) {
            continue;
        }
        split_fields(line, fields);
        // A bad line ends the parse with its error, and the mounts gathered so far are dropped.
        QUARVEL_TRY_ASSIGN(auto mount, mount_of(fields));
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

ManagedResult<snmp::Bytes> read_mountinfo(const std::filesystem::path& root) {
    // The path is joined under `root`, so the table under another root directory can be read the
    // same way.
    return read_file_bounded(root / "proc/self/mountinfo", mountinfo_limit);
}

} // namespace quarvel::agent::platform

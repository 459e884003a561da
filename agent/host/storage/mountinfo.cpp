/*
 * Parses Linux mountinfo text into local mounts and network-file-system observations, with octal
 * escapes in mount points and sources decoded to raw octets. parse_linux_mountinfo splits the text
 * into lines, skips blank ones and hands each line to add_mount. add_mount finds the "-" field and
 * reads the mount point, options, type and source at fixed offsets from it, then appends to one of
 * the two lists depending on whether the type is a network file system. One malformed line fails
 * the whole parse. The remote list is then sorted and reduced to one entry per identity.
 */
#include "agent/host/storage/mountinfo.hpp"

#include <algorithm>

#include "agent/host/storage/storage_types.hpp"
#include "agent/platform/host_files.hpp"
#include "agent/platform/sysinfo.hpp"
#include "snmp/text.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::storage {

namespace {

// Zero-based positions counted from the start of the line: the mount point is the fifth field and
// the mount's options the sixth; at least six fields must come before the "-".
constexpr std::size_t mount_point_field = 4;
constexpr std::size_t options_field = 5;
constexpr std::size_t first_separator_position = 6;

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// Only whole comma-separated options match, so "ro" is found in "rw,ro" but not in
// "rootcontext=x".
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

// Adds the mount of one line to `table`.
ManagedResult<void> add_mount(std::string_view line, Mountinfo& table) {
    const auto fields = snmp::split_ascii_words(line);
    const auto separator = std::ranges::find(fields, std::string_view("-"));
    // After the "-" come the type (position + 1) and the source (position + 2), so at least
    // position + 3 fields are needed; the super options at position + 3 may be missing.
    const auto position = static_cast<std::size_t>(separator - fields.begin());
    if (separator == fields.end() || position < first_separator_position ||
        fields.size() < position + 3) {
        return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    QUARVEL_TRY_ASSIGN(auto mount_point, decode_mountinfo_field(fields[mount_point_field]));
    QUARVEL_TRY_ASSIGN(auto source, decode_mountinfo_field(fields[position + 2]));
    const bool mount_read_only = has_option(fields[options_field], "ro");
    // The lowercased type decides the network check and gives the remote row its type and OID;
    // local rows keep the type as written.
    auto type = snmp::lower_ascii(fields[position + 1]);
    if (!platform::is_network_file_system(type)) {
        // The file system's own flag comes after the source; either makes the mount read-only.
        const bool read_only = mount_read_only || (fields.size() > position + 3 &&
                                                   has_option(fields[position + 3], "ro"));
        table.local.push_back({.device = std::move(source),
                               .mount_point = std::move(mount_point),
                               .type = std::string(fields[position + 1]),
                               .read_only = read_only});
        return {};
    }
    // The mount point's octets need not be UTF-8: the lossy copy is only for display, and the
    // identity keeps the octets.
    auto text = snmp::to_utf8_lossy(mount_point);
    table.remote.push_back({
        .identity = {std::move(mount_point), std::move(source)},
        .mount_point_text = std::move(text),
        .storage_type = hr_storage_fixed_disk,
        .type = type,
        .file_system_type = filesystem_type_oid(type),
        .read_only = mount_read_only,
        .network = true,
    });
    return {};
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
        // substr stops at the end of the field, so a backslash with fewer than three characters
        // after it fails the digit check.
        const auto digits = field.substr(i + 1, 3);
        if (digits.size() != 3 || !std::ranges::all_of(digits, is_octal)) {
            return std::unexpected(ManagedObjectError::resource_unavailable());
        }
        // Three octal digits become one octet, for example "\101" gives 65.
        out.push_back(static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) |
                                        (digits[2] - '0')));
        // With the loop's own increment, this moves past the backslash and all three digits.
        i += 3;
    }
    return out;
}

ManagedResult<Mountinfo> parse_linux_mountinfo(std::string_view text) {
    Mountinfo table;
    while (!text.empty()) {
        auto line = platform::next_line(text);
        // A trailing CR is dropped so CRLF text parses the same as LF text.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (snmp::trim_ascii(line).empty()) {
            continue;
        }
        QUARVEL_TRY(add_mount(line, table));
    }
    auto& remote = table.remote;
    // Sorting brings equal identities together so unique keeps only the first; the same mount
    // point and source mounted twice appear once.
    std::ranges::sort(remote, {}, &MountObservation::identity);
    const auto repeated = std::ranges::unique(remote, {}, &MountObservation::identity);
    remote.erase(repeated.begin(), repeated.end());
    return table;
}

} // namespace quarvel::agent::storage

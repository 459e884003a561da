// Mounted file systems from a mount table, sized with statvfs.
#include <algorithm>
#include <array>
#include <span>
#include <sys/statvfs.h>

#include "agent/platform/host_files.hpp"
#include "agent/platform/mount_sizer.hpp"
#include "agent/platform/sysinfo.hpp"
#include "snmp/text.hpp"
#include "snmp/utf8.hpp"
#include "support/whole_file.hpp"

namespace quarvel::agent::platform {

namespace {

// Kernel pseudo file systems and images that hold no data of the host's own.
constexpr std::array<std::string_view, 20> pseudo_types{
    "rootfs",     "sysfs",  "proc",        "cgroup",  "cgroup2", "pstore",     "squashfs",
    "rpc_pipefs", "devpts", "mqueue",      "debugfs", "tracefs", "securityfs", "hugetlbfs",
    "configfs",   "autofs", "binfmt_misc", "bpf",     "nsfs",    "fusectl"};

// Memory file systems and optical media: storage, but no disk's data.
constexpr std::array<std::string_view, 5> non_disk_types{"tmpfs", "devtmpfs", "ramfs", "iso9660",
                                                         "udf"};

// Exact type names counted as network file systems; fuse.rclone is matched apart in
// is_network_file_system because it is a prefix, not a whole name.
constexpr std::array<std::string_view, 12> network_types{"9p",    "afs",   "afp",    "nfs",
                                                         "cifs",  "nfs4",  "afpfs",  "ncpfs",
                                                         "smbfs", "sshfs", "webdav", "fuse.sshfs"};

// Linear search over a short table; the whole type name must match, so "nfs" does not match
// "nfsd".
bool is_one_of(std::string_view type, std::span<const std::string_view> types) {
    return std::ranges::find(types, type) != types.end();
}

} // namespace

bool is_network_file_system(std::string_view type) {
    return is_one_of(type, network_types) || type.starts_with("fuse.rclone");
}

bool holds_data(const MountEntry& entry, MountSelection selection) {
    // True when the mount point is top itself or lies below it: with top "/run", "/run" and
    // "/run/user" match but "/runner" does not.
    const auto under = [&](std::string_view top) {
        return entry.mount_point.starts_with(top) &&
               (entry.mount_point.size() == top.size() || entry.mount_point[top.size()] == '/');
    };
    const std::string_view type = entry.type;
    // Network and FUSE file systems are never sized: their sizes are not served, and a server
    // that is gone holds statvfs (any other mount is sized under a time limit).
    if (is_one_of(type, pseudo_types) || is_network_file_system(type) ||
        type.starts_with("fuse.") || under("/proc") || under("/sys") ||
        entry.device.starts_with("sunrpc")) {
        return false;
    }
    // The Storage selection keeps every mount that got past the test above, memory file systems
    // included; the other selection also drops the non-disk types and anything under /run except
    // mounts under /run/media.
    return selection == MountSelection::Storage ||
           (!is_one_of(type, non_disk_types) && (!under("/run") || under("/run/media")));
}

std::optional<Capacity> file_system_capacity(const std::string& path) {
    struct statvfs stats {};
    // A failing statvfs, such as on a missing path, gives no capacity rather than zeros.
    if (::statvfs(path.c_str(), &stats) != 0) {
        return std::nullopt;
    }
    // Both sizes count f_frsize units, widened to 64 bits before multiplying: 1000 blocks of 4096
    // bytes give 4096000. available uses f_bavail, the blocks an unprivileged user may still use.
    return Capacity{.total = static_cast<std::uint64_t>(stats.f_blocks) * stats.f_frsize,
                    .available = static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize};
}

bool SystemInfo::is_removable(const std::string& device) const {
    // Only the last path component is used: "/dev/sda1" gives "sda1"; a device with no file name,
    // such as an empty string, is never removable.
    const auto name = std::filesystem::path(device).filename();
    if (name.empty()) {
        return false;
    }
    const auto block = under_root("/sys/class/block") / name;
    // A partition's flag is its disk's, one level up.
    const auto flag_file = std::filesystem::exists(block / "partition") ? block / ".." / "removable"
                                                                        : block / "removable";
    // Reads at most 16 bytes; a missing file or any content other than "1" after trimming means
    // not removable.
    const auto flag = support::read_whole_file(flag_file, 16);
    return flag && snmp::trim_ascii(*flag) == "1";
}

std::vector<MountedFileSystem> SystemInfo::mounted_file_systems(MountSelection selection) const {
    // A missing or unparsable mount table gives an empty list rather than an error.
    const auto table = read_mountinfo(root_);
    if (!table) {
        return {};
    }
    auto mounts = parse_linux_mountinfo(
        std::string_view(reinterpret_cast<const char*>(table->data()), table->size()));
    if (!mounts) {
        return {};
    }
    // entries and sizing are filled in step, so index i of each refers to the same mount; the loop
    // below relies on this when it reads sizes[i].
    std::vector<MountEntry> entries;
    std::vector<MountToSize> sizing;
    for (auto& entry : *mounts) {
        if (holds_data(entry, selection)) {
            sizing.push_back({.mount_id = entry.mount_id, .path = mount_path(entry.mount_point)});
            entries.push_back(std::move(entry));
        }
    }
    const auto sizes = MountSizer::host().size(std::move(sizing));
    std::vector<MountedFileSystem> found;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& capacity = sizes[i].capacity;
        // Mounts whose size could not be found are left out of the result.
        if (!capacity) {
            continue;
        }
        auto& entry = entries[i];
        // mount_point can be moved out because sizing already holds its joined path.
        found.push_back({.device = entry.device,
                         .type = snmp::to_utf8_lossy(entry.type),
                         .mount_point = std::move(entry.mount_point),
                         .total = capacity->total,
                         .available = capacity->available,
                         .removable = is_removable(entry.device),
                         .read_only = entry.read_only});
    }
    return found;
}

std::string SystemInfo::mount_path(std::string_view mount_point) const {
    std::string_view root = root_.native();
    // Trailing slashes are dropped so the join never doubles them: root "/host/" with "/boot"
    // gives "/host/boot", and root "/" gives "/boot".
    while (root.ends_with('/')) {
        root.remove_suffix(1);
    }
    std::string path;
    path.reserve(root.size() + 1 + mount_point.size());
    path.append(root);
    // A mount point without a leading slash still gets one separator.
    if (!mount_point.starts_with('/')) {
        path.push_back('/');
    }
    return path.append(mount_point);
}

} // namespace quarvel::agent::platform

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/platform/mountinfo.hpp"

namespace quarvel::agent::platform {

// Memory and swap figures in octets; 0 where the host does not report one.
struct MemoryInfo {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    std::uint64_t swap_total = 0;
    std::uint64_t swap_free = 0;
};

// One logical processor: its name ("cpu0", ...), its brand text and its frequency in MHz
// (0 when unknown).
struct Processor {
    std::string name;
    std::string brand;
    std::uint64_t frequency_mhz = 0;
};

// One mounted file system with its capacity in octets.
struct MountedFileSystem {
    std::string device;
    std::string type;
    std::filesystem::path mount_point;
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    bool removable = false;
    bool read_only = false;
};

// Which mounted file systems a listing keeps.
enum class MountSelection : std::uint8_t {
    // File systems on disks: no memory file systems, nothing under /run but removable media.
    Disks,
    // Every file system that holds data, memory file systems and /run included.
    Storage,
};

// Whether a file-system type name (lower case) is that of a network file system.
bool is_network_file_system(std::string_view type);

// Whether the mount `entry` is a file system that holds data, as `selection` says: never
// a kernel pseudo file system, one under /proc or /sys, or a network or FUSE file system (never
// sized: a dead server would hang statvfs).
bool holds_data(const MountEntry& entry, MountSelection selection);

// The capacity of a mounted file system, in octets.
struct Capacity {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};
// The capacity of the file system mounted at `path` (statvfs); nothing when it cannot be read.
std::optional<Capacity> file_system_capacity(const std::string& path);

// Reads the host's state from the files under `root` ("/" on a real host; a fixture tree in
// tests): /proc, /sys and /etc/os-release. Texts are trimmed and decoded as UTF-8 with invalid
// sequences replaced.
class SystemInfo {
public:
    explicit SystemInfo(std::filesystem::path root = "/") : root_(std::move(root)) {}

    MemoryInfo memory() const;
    // The logical processors in kernel order; empty when /proc/cpuinfo cannot be read.
    std::vector<Processor> processors() const;
    // Distinct (package, core) pairs; nothing when the kernel does not report the topology.
    std::optional<std::size_t> physical_core_count() const;
    // The mounted file systems of the mount table that hold data (holds_data), as `selection`
    // says; mounts whose capacity cannot be read, or not within the host sizer's time limit, are
    // left out. Nothing when the table cannot be read or parsed.
    std::vector<MountedFileSystem>
    mounted_file_systems(MountSelection selection = MountSelection::Disks) const;
    // `mount_point` (absolute, as a mount table writes it) as a path under the root, joined as
    // text: no path needs taking apart.
    std::string mount_path(std::string_view mount_point) const;
    // Whether the block device `device` ("/dev/sdb1") is removable media, from sysfs.
    bool is_removable(const std::string& device) const;
    std::optional<std::string> host_name() const;
    // NAME and PRETTY_NAME of os-release.
    std::optional<std::string> os_name() const;
    std::optional<std::string> long_os_version() const;
    std::optional<std::string> kernel_version() const;
    // Whole seconds since the host booted, from /proc/uptime.
    std::optional<std::uint64_t> uptime_seconds() const;

private:
    std::filesystem::path under_root(const std::filesystem::path& absolute) const;
    std::optional<std::string> os_release_field(std::string_view key) const;

    std::filesystem::path root_;
};

} // namespace quarvel::agent::platform

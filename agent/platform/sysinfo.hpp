#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
    // The mounted file systems that hold data: kernel pseudo file systems, those under /proc,
    // /sys and /run, and network file systems (whose statvfs may hang) are left out, as are
    // mounts whose capacity cannot be read.
    std::vector<MountedFileSystem> mounted_file_systems() const;
    std::optional<std::string> host_name() const;
    // NAME and PRETTY_NAME of os-release.
    std::optional<std::string> os_name() const;
    std::optional<std::string> long_os_version() const;
    std::optional<std::string> kernel_version() const;

private:
    std::filesystem::path under_root(const std::filesystem::path& absolute) const;
    std::optional<std::string> os_release_field(std::string_view key) const;
    bool is_removable(const std::string& device) const;

    std::filesystem::path root_;
};

} // namespace quarvel::agent::platform

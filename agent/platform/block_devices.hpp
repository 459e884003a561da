#pragma once

// The block devices of the host, from /sys/class/block.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::agent::platform {

// One partition of a block device.
struct BlockPartition {
    // The directory entry's name (sda1), as UTF-8 with invalid sequences replaced.
    std::string name;
    std::uint64_t size = 0; // octets
    // The kernel's partition number, when it could be read.
    std::optional<std::uint32_t> number;
};

// One whole block device with its partitions.
struct BlockDisk {
    // The directory entry's name (sda), as UTF-8 with invalid sequences replaced.
    std::string name;
    std::uint64_t size = 0; // octets
    // Its device/state text trimmed ("running", "offline", ...); nothing when it has none.
    std::optional<std::string> state;
    bool read_only = false;
    bool removable = false;
    std::vector<BlockPartition> partitions;
};

// The whole disks under `root`/sys/class/block with their partitions, in name order; a disk of
// size 0 (a drive without a medium) is left out, and so is a partition of a disk not kept. Never
// fails: what cannot be read is left out. Blocks its thread.
std::vector<BlockDisk> collect_linux_disks(const std::filesystem::path& root);

// The trimmed decimal number ("+" allowed) of the small file `name` under `directory`; nothing
// when unreadable or malformed.
std::optional<std::uint64_t> read_trimmed_u64(int directory, const char* name);

} // namespace quarvel::agent::platform

/*
 * Collects the whole disks and their partitions from sys/class/block under a given root. Each
 * entry is opened as a directory relative to the listing's descriptor. An entry with a regular
 * "partition" file is a partition; it is held back with its parent's name, taken from the entry's
 * link target. Any other entry is a disk, kept in a map by name unless its size is 0. After the
 * listing, each held partition is attached to the disk of that name, and walking the map gives the
 * output in name order.
 */
#include "agent/platform/block_devices.hpp"

#include <array>
#include <limits>
#include <map>
#include <string>
#include <sys/stat.h>

#include "agent/platform/directory_listing.hpp"
#include "agent/platform/host_files.hpp"
#include "snmp/text.hpp"
#include "snmp/utf8.hpp"

namespace quarvel::agent::platform {

namespace {

// A sysfs attribute is far shorter; a longer one counts as unreadable.
constexpr std::size_t attribute_limit = 4096;
// The sysfs "size" attribute is read as a count of units of this many octets.
constexpr std::uint64_t sector = 512;

std::optional<std::string> trimmed_text(int directory, const char* name) {
    std::array<char, attribute_limit + 1> buffer;
    const auto text = read_file_at(directory, name, buffer);
    if (!text) {
        return std::nullopt;
    }
    // Invalid UTF-8 is replaced before trimming, so the result is always valid text.
    return std::string(snmp::trim_unicode(snmp::to_utf8_lossy(*text)));
}

bool flag_set(int directory, const char* name) {
    // Only the exact value 1 counts as set; "0", an unreadable file or malformed text all give
    // false.
    return read_trimmed_u64(directory, name) == 1;
}

std::uint64_t size_in_octets(int entry) {
    // An unreadable size becomes 0, which drops a disk below.
    const auto sectors = read_trimmed_u64(entry, "size").value_or(0);
    // Saturates instead of wrapping: any sector count above max / 512 yields the largest value.
    return sectors > std::numeric_limits<std::uint64_t>::max() / sector
               ? std::numeric_limits<std::uint64_t>::max()
               : sectors * sector;
}

bool is_regular_file(int directory, const char* name) {
    struct stat status {};
    // Flags 0 follow symlinks; a missing entry or a directory named "partition" gives false.
    return ::fstatat(directory, name, &status, 0) == 0 && S_ISREG(status.st_mode);
}

struct PendingPartition {
    BlockPartition partition;
    std::optional<std::string> parent;
};

// The disk a partition belongs to: the directory holding the device its link under `block`
// points to ("../../devices/.../block/sda/sda1" for sda1).
std::optional<std::string> parent_disk(int block, const char* name) {
    const std::filesystem::path device(read_link_at(block, name));
    // A target with no directory part, such as a bare "sda1", gives nothing, and that partition is
    // later dropped.
    if (!device.has_parent_path() || !device.parent_path().has_filename()) {
        return std::nullopt;
    }
    return snmp::to_utf8_lossy(device.parent_path().filename().native());
}

} // namespace

std::optional<std::uint64_t> read_trimmed_u64(int directory, const char* name) {
    const auto text = trimmed_text(directory, name);
    return text ? parse_decimal_plus(*text) : std::nullopt;
}

std::vector<BlockDisk> collect_linux_disks(const std::filesystem::path& root) {
    DirectoryListing listing(root / "sys/class/block");
    const int block = listing.fd();
    std::map<std::string, BlockDisk> disks;
    std::vector<PendingPartition> partitions;
    while (const char* listed = listing.next()) {
        if (!is_entry_name(listed)) {
            continue;
        }
        // Entries that cannot be opened as directories are skipped.
        const auto entry = open_directory_at(block, listed);
        if (!entry) {
            continue;
        }
        const auto name = snmp::to_utf8_lossy(listed);
        if (is_regular_file(entry.get(), "partition")) {
            const auto number = read_trimmed_u64(entry.get(), "partition");
            // A partition number above the 32-bit range is kept as no number; the partition itself
            // is still listed.
            partitions.push_back(
                {BlockPartition{.name = name,
                                .size = size_in_octets(entry.get()),
                                .number =
                                    number && *number <= std::numeric_limits<std::uint32_t>::max()
                                        ? std::optional(static_cast<std::uint32_t>(*number))
                                        : std::nullopt},
                 parent_disk(block, listed)});
            continue;
        }
        const auto size = size_in_octets(entry.get());
        // A partition whose disk was dropped here finds no disk below and is dropped too.
        if (size == 0) {
            continue;
        }
        // A repeated name replaces the earlier disk.
        disks.insert_or_assign(name, BlockDisk{
                                         .name = name,
                                         .size = size,
                                         .state = trimmed_text(entry.get(), "device/state"),
                                         .read_only = flag_set(entry.get(), "ro"),
                                         .removable = flag_set(entry.get(), "removable"),
                                         .partitions = {},
                                     });
    }
    for (auto& [partition, parent] : partitions) {
        // A partition with no parent name, or one naming no kept disk, is discarded.
        if (const auto disk = parent ? disks.find(*parent) : disks.end(); disk != disks.end()) {
            disk->second.partitions.push_back(std::move(partition));
        }
    }
    std::vector<BlockDisk> sorted;
    sorted.reserve(disks.size());
    // std::map iterates in byte order of the names, which gives the sorted result.
    for (auto& [name, disk] : disks) {
        sorted.push_back(std::move(disk));
    }
    return sorted;
}

} // namespace quarvel::agent::platform

/*
 * Lists the whole disks of a Linux host from the sysfs block class under a given root, each with
 * its partitions. An entry with a regular "partition" file is held back as a partition, tagged
 * with the disk that its resolved sysfs path sits under. Every other entry with a non-zero size
 * becomes a disk, with its status, read-only and removable flags. Partitions are attached once all
 * disks are known, and the map yields the disks in name order. Attribute files are read with a
 * size cap, converted lossily to UTF-8 and trimmed.
 */
#include "agent/host/storage/block_devices.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "agent/host/storage/storage_types.hpp"
#include "agent/platform/bounded_read.hpp"
#include "agent/platform/host_files.hpp"
#include "snmp/utf8.hpp"

namespace quarvel::agent::storage {

namespace {

// Upper bound on the bytes read from any one sysfs attribute file.
constexpr std::size_t small_file_limit = 4096;
// sysfs reports sizes in 512-byte units.
constexpr std::uint64_t sector = 512;

std::optional<std::string> trimmed_text(const std::filesystem::path& path) {
    const auto bytes = platform::read_file_bounded(path, small_file_limit);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(snmp::trim_unicode(snmp::to_utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))));
}

bool flag_set(const std::filesystem::path& path) {
    // Only the exact value 1 counts; a missing or malformed file, or any other number, reads as
    // false.
    return read_trimmed_u64(path) == 1;
}

std::uint64_t size_in_octets(const std::filesystem::path& entry) {
    const auto sectors = read_trimmed_u64(entry / "size").value_or(0);
    // Saturates instead of wrapping: 2,000,000 sectors give 1,024,000,000 octets, and a missing
    // size gives 0.
    return sectors > std::numeric_limits<std::uint64_t>::max() / sector
               ? std::numeric_limits<std::uint64_t>::max()
               : sectors * sector;
}

struct PendingPartition {
    PlatformPartition partition;
    std::optional<std::string> parent;
};

// The disk a partition belongs to: the directory holding its resolved sysfs entry.
std::optional<std::string> parent_disk(const std::filesystem::path& entry) {
    std::error_code error;
    // Resolving follows the class/block link. An entry that resolves to ".../block/sda/sda1" gives
    // "sda".
    const auto resolved = std::filesystem::canonical(entry, error);
    if (error || !resolved.has_parent_path()) {
        return std::nullopt;
    }
    return snmp::to_utf8_lossy(resolved.parent_path().filename().native());
}

} // namespace

std::optional<std::uint64_t> read_trimmed_u64(const std::filesystem::path& path) {
    const auto text = trimmed_text(path);
    return text ? platform::parse_decimal_plus(*text) : std::nullopt;
}

std::vector<PlatformDisk> collect_linux_disks(const std::filesystem::path& root) {
    std::map<std::string, PlatformDisk> disks;
    std::vector<PendingPartition> partitions;
    std::error_code error;
    std::filesystem::directory_iterator listing(root / "sys/class/block", error);
    // A failed listing, including a missing directory, ends the loop; the entries gathered so far
    // are kept.
    for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
        const auto& entry = listing->path();
        const auto name = snmp::to_utf8_lossy(entry.filename().native());
        std::error_code ignored;
        // An error while checking is ignored and the entry is treated as a whole disk.
        if (std::filesystem::is_regular_file(entry / "partition", ignored)) {
            const auto number = read_trimmed_u64(entry / "partition");
            partitions.push_back(
                {PlatformPartition{
                     .name = name,
                     .size = size_in_octets(entry),
                     .number = number && *number <= std::numeric_limits<std::uint32_t>::max()
                                   ? std::optional(static_cast<std::uint32_t>(*number))
                                   : std::nullopt},
                 parent_disk(entry)});
            continue;
        }
        const auto size = size_in_octets(entry);
        // Entries of size zero, including those whose size cannot be read, are not listed, and
        // their partitions are dropped below.
        if (size == 0) {
            continue;
        }
        const auto state = trimmed_text(entry / "device/state");
        disks.insert_or_assign(name, PlatformDisk{
                                         .name = name,
                                         .description = name,
                                         .size = size,
                                         .status = disk_status(state),
                                         .media = 3,
                                         .read_only = flag_set(entry / "ro"),
                                         .removable = flag_set(entry / "removable"),
                                         .partitions = {},
                                     });
    }
    for (auto& [partition, parent] : partitions) {
        // Partitions are attached only now because the listing order is arbitrary. A partition
        // whose parent is unknown or was skipped is dropped.
        if (const auto disk = parent ? disks.find(*parent) : disks.end(); disk != disks.end()) {
            disk->second.partitions.push_back(std::move(partition));
        }
    }
    std::vector<PlatformDisk> sorted;
    // The map keys give the result in name order.
    for (auto& [name, disk] : disks) {
        sorted.push_back(std::move(disk));
    }
    return sorted;
}

} // namespace quarvel::agent::storage

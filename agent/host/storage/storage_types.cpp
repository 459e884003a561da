/*
 * Maps file-system type names and device state text onto HOST-RESOURCES-MIB values by exact lookup
 * in small fixed lists. Only filesystem_type_oid lowers the case itself. The other functions
 * compare the name as given, so callers must pass it lower-cased.
 */
#include "agent/host/storage/storage_types.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "snmp/text.hpp"

namespace quarvel::agent::storage {

namespace {

bool is_one_of(std::string_view type, std::initializer_list<std::string_view> names) {
    return std::ranges::find(names, type) != names.end();
}

bool is_optical(std::string_view type) {
    return is_one_of(type, {"cdfs", "cd9660", "iso9660", "udf"});
}

struct FsTypeRow {
    std::initializer_list<std::string_view> names;
    std::uint32_t number;
};

// No name appears in two rows, so at most one row matches. "udf" counts as optical for storage
// type and media, but it has no row here, so it gets the default hrFSType.
const std::array<FsTypeRow, 12> fs_types{{
    {{"ufs", "ffs"}, 3},
    {{"fat", "vfat", "msdos"}, 5},
    {{"hfs", "hfs+", "hfsplus"}, 7},
    {{"ntfs", "ntfs3"}, 9},
    {{"jfs", "apfs"}, 11},
    {{"cdfs", "cd9660", "iso9660"}, 12},
    {{"rockridge"}, 13},
    {{"nfs", "nfs4"}, 14},
    {{"afs"}, 16},
    {{"afp", "afpfs"}, 18},
    {{"fat32"}, 22},
    {{"ext2", "ext3", "ext4"}, 23},
}};

} // namespace

snmp::Oid filesystem_type_oid(std::string_view type) {
    const auto name = snmp::lower_ascii(type);
    // Example: "EXT4" becomes "ext4", matches the last row and yields arc 23. "xfs" matches
    // nothing and keeps 1, and an empty name keeps 2.
    std::uint32_t number = name.empty() ? 2 : 1;
    for (const auto& row : fs_types) {
        if (is_one_of(name, row.names)) {
            number = row.number;
        }
    }
    return snmp::Oid{1, 3, 6, 1, 2, 1, 25, 3, 9, number};
}

bool is_memory_filesystem(std::string_view type) {
    return is_one_of(type, {"tmpfs", "ramfs", "devfs", "devtmpfs"});
}

snmp::Oid mount_storage_type(std::string_view type, bool removable) {
    if (is_optical(type)) {
        return {1, 3, 6, 1, 2, 1, 25, 2, 1, 7}; // hrStorageCompactDisc
    }
    if (is_memory_filesystem(type)) {
        return {1, 3, 6, 1, 2, 1, 25, 2, 1, 8}; // hrStorageRamDisk
    }
    if (removable) {
        return {1, 3, 6, 1, 2, 1, 25, 2, 1, 5}; // hrStorageRemovableDisk
    }
    return hr_storage_fixed_disk;
}

std::int32_t mount_media(std::string_view type) {
    if (is_optical(type)) {
        return 5;
    }
    return is_memory_filesystem(type) ? 8 : 3;
}

std::int32_t disk_status(const std::optional<std::string>& state) {
    if (!state) {
        return 1;
    }
    if (is_one_of(*state, {"live", "active", "running"})) {
        return 2;
    }
    // Matching is exact and case-sensitive, so any other text, such as "Running", falls back to 1,
    // the same as a missing state.
    return is_one_of(*state, {"blocked", "offline", "quiesce", "suspended"}) ? 5 : 1;
}

} // namespace quarvel::agent::storage

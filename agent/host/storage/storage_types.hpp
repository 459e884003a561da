#pragma once

// How file-system and device facts map onto HOST-RESOURCES-MIB values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "snmp/oid.hpp"

namespace quarvel::agent::storage {

// The hrFSTypes OID of a file-system type name (any case): hrFSOther for a name not listed,
// hrFSUnknown for an empty one.
snmp::Oid filesystem_type_oid(std::string_view type);

// The hrStorageTypes OID of a mounted file system of a lower-cased type.
snmp::Oid mount_storage_type(std::string_view type, bool removable);

// The hrDiskStorageMedia value of a lower-cased file-system type.
std::int32_t mount_media(std::string_view type);

// Whether a lower-cased type is a memory file system (tmpfs and kin).
bool is_memory_filesystem(std::string_view type);

// The hrDeviceStatus of a block device's `device/state` text; unknown when there is none.
std::int32_t disk_status(const std::optional<std::string>& state);

inline const snmp::Oid hr_storage_ram{1, 3, 6, 1, 2, 1, 25, 2, 1, 2};
inline const snmp::Oid hr_storage_virtual_memory{1, 3, 6, 1, 2, 1, 25, 2, 1, 3};
inline const snmp::Oid hr_storage_fixed_disk{1, 3, 6, 1, 2, 1, 25, 2, 1, 4};

} // namespace quarvel::agent::storage

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "agent/host/storage/storage_sample.hpp"

namespace quarvel::agent::storage {

// The whole disks under `root`/sys/class/block with their partitions, in name order. Never fails:
// what cannot be read is left out. Blocks its thread.
std::vector<PlatformDisk> collect_linux_disks(const std::filesystem::path& root);

// The trimmed decimal number ("+" allowed) of the small file `name` under `directory`; nothing
// when unreadable or malformed.
std::optional<std::uint64_t> read_trimmed_u64(int directory, const char* name);

} // namespace quarvel::agent::storage

#pragma once

// The allocators that keep the storage tables' indexes stable: an object keeps its index for the
// agent's lifetime, and an index once given is never given to anything else.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "agent/core/managed_object_error.hpp"
#include "agent/host/storage/storage_sample.hpp"

namespace quarvel::agent::storage {

// Indexes by key, counted up from a first index.
template <typename Key>
class IndexAllocator {
public:
    // `exhausted` is the LimitExceeded text once no index is left.
    IndexAllocator(std::int32_t first, const char* exhausted)
        : next_(first), exhausted_(exhausted) {}

    ManagedResult<std::int32_t> index_for(const Key& key) {
        if (const auto found = indexes_.find(key); found != indexes_.end()) {
            return found->second;
        }
        const auto index = next_ == 0 ? 1 : next_;
        if (index < 0) {
            return std::unexpected(ManagedObjectError::limit_exceeded(exhausted_));
        }
        indexes_.emplace(key, index);
        next_ = index == INT32_MAX ? -1 : index + 1;
        return index;
    }

private:
    std::map<Key, std::int32_t> indexes_;
    std::int32_t next_;
    const char* exhausted_;
};

// hrDeviceIndex by device key (a disk's name, a mounted source, "processor:{i}"), from 1.
class DeviceIndexAllocator : public IndexAllocator<std::string> {
public:
    DeviceIndexAllocator() : IndexAllocator(1, "hrDeviceIndex range is exhausted") {}
};

// hrStorageIndex (and hrFSIndex) by mount identity, from 31: 1 to 3 are the memory rows.
class MountIndexAllocator : public IndexAllocator<MountIdentity> {
public:
    MountIndexAllocator() : IndexAllocator(31, "hrStorageIndex range is exhausted") {}
};

// hrPartitionIndex, counted per disk key; a partition takes the kernel's number when it can.
class PartitionIndexAllocator {
public:
    using PartitionKey = std::pair<std::string, std::string>;

    ManagedResult<std::int32_t> index_for(const std::string& disk, const PartitionKey& partition,
                                          std::optional<std::uint32_t> kernel_number);

private:
    struct Disk {
        std::map<PartitionKey, std::int32_t> indexes;
        std::set<std::int32_t> taken;
        std::int32_t next = 1;
    };
    std::map<std::string, Disk> disks_;
};

} // namespace quarvel::agent::storage

/*
 * Assigns hrPartitionIndex numbers per disk key, keeping for each disk the partitions' numbers,
 * every number taken and the next number to try; a partition seen before gets its stored number
 * back.
 */
#include "agent/host/storage/index_allocators.hpp"

namespace quarvel::agent::storage {

ManagedResult<std::int32_t>
PartitionIndexAllocator::index_for(const std::string& disk_key, const PartitionKey& partition,
                                   std::optional<std::uint32_t> kernel_number) {
    auto& disk = disks_[disk_key];
    if (const auto found = disk.indexes.find(partition); found != disk.indexes.end()) {
        return found->second;
    }
    const auto exhausted = [] {
        return std::unexpected(
            ManagedObjectError::limit_exceeded("hrPartitionIndex range is exhausted"));
    };
    std::int32_t number = 0;
    const auto kernel = kernel_number ? static_cast<std::int32_t>(*kernel_number) : 0;
    // A positive kernel number that is still free wins; otherwise the scan starts at `next` and
    // skips taken numbers. For example, with taken {1, 2, 5}, next 3 and kernel number 2, the
    // partition gets 3.
    if (kernel > 0 && !disk.taken.contains(kernel)) {
        number = kernel;
    } else {
        number = disk.next;
        while (number > 0 && disk.taken.contains(number)) {
            // -1 marks the step past INT32_MAX, which ends the scan and fails at the check below.
            number = number == INT32_MAX ? -1 : number + 1;
        }
    }
    if (number < 1) {
        return exhausted();
    }
    disk.indexes.emplace(partition, number);
    disk.taken.insert(number);
    // `next` moves only when the number given is `next` itself; a kernel number taken elsewhere
    // leaves it, and later scans step over that number.
    if (number == disk.next) {
        disk.next = number == INT32_MAX ? -1 : number + 1;
    }
    return number;
}

} // namespace quarvel::agent::storage

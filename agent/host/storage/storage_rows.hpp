#pragma once

// Rows made from figures: storage rows in allocation units, the memory rows, processor names.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/host/storage/storage_sample.hpp"
#include "agent/platform/sysinfo.hpp"

namespace quarvel::agent::storage {

// An hrStorageTable row of `size` octets of which `used` are used, in the smallest power-of-two
// unit from `first_unit` up that keeps the size within Integer32.
ManagedResult<StorageSample> sample_from_bytes(std::int32_t index, snmp::Oid type,
                                               std::string description, std::uint64_t size,
                                               std::uint64_t used, std::uint64_t first_unit);

// Physical memory (1), virtual memory (2) and swap space (3).
ManagedResult<std::vector<StorageSample>> memory_rows(const platform::MemoryInfo& memory);

// The hrDeviceDescr of the processor at `position`: its brand and name, as far as known.
std::string processor_description(std::size_t position, const platform::Processor& processor);

// A usage percentage as an hrProcessorLoad: rounded, clamped to 0..100, 0 when not a number.
std::int32_t processor_load(double usage);

} // namespace quarvel::agent::storage

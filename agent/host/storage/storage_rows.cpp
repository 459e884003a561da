/*
 * Turns byte counts and processor data into HOST-RESOURCES row values. sample_from_bytes picks a
 * power-of-two allocation unit so that sizes fit Integer32. memory_rows uses it for the three
 * fixed memory rows, and the processor helpers produce a device description and a load percentage.
 */
#include "agent/host/storage/storage_rows.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "agent/host/storage/storage_types.hpp"
#include "agent/platform/host_files.hpp"
#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::storage {

namespace {

constexpr std::uint64_t largest_integer32 = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t memory_unit = 1024;

std::uint64_t units(std::uint64_t octets, std::uint64_t unit) {
    // Rounds up: 1025 octets in units of 1024 give 2 units.
    return octets / unit + (octets % unit != 0 ? 1 : 0);
}

// x - free, or x when more is free than there is.
std::uint64_t used_of(std::uint64_t x, std::uint64_t free) {
    // For example, used_of(100, 30) is 70 and used_of(100, 130) is 100.
    return free <= x ? x - free : x;
}

} // namespace

ManagedResult<StorageSample> sample_from_bytes(std::int32_t index, snmp::Oid type,
                                               std::string description, std::uint64_t size,
                                               std::uint64_t used, std::uint64_t first_unit) {
    // Zero and non-powers such as 3 or 1000 are refused here.
    if (!std::has_single_bit(first_unit)) {
        return std::unexpected(ManagedObjectError::invalid_value(
            "storage allocation unit must be a nonzero power of two"));
    }
    auto unit = first_unit;
    // The unit doubles until the size fits. For 2^42 octets from 1024, 2^32 units is too many,
    // 2048 gives 2^31, which still exceeds 2^31 - 1, and 4096 gives 2^30.
    while (units(size, unit) > largest_integer32) {
        // Doubling stops before the unit itself would leave Integer32, so the largest unit reached
        // this way is 2^30.
        if (unit * 2 > largest_integer32) {
            return std::unexpected(ManagedObjectError::limit_exceeded(
                fmt::format("storage capacity {} cannot be represented by hrStorageTable", size)));
        }
        unit *= 2;
    }
    // This catches a first_unit already above Integer32 when the size is small enough that the
    // loop never ran.
    if (unit > largest_integer32) {
        return std::unexpected(
            ManagedObjectError::limit_exceeded("hrStorageAllocationUnits exceeds Integer32 range"));
    }
    // Used is capped at the size, so the used count never exceeds the size count.
    return StorageSample{
        .storage_type = std::move(type),
        .description = std::move(description),
        .index = index,
        .allocation_unit = static_cast<std::int32_t>(unit),
        .size = static_cast<std::int32_t>(units(size, unit)),
        .used = static_cast<std::int32_t>(units(std::min(used, size), unit)),
    };
}

ManagedResult<std::vector<StorageSample>> memory_rows(const platform::MemoryInfo& memory) {
    const auto total = memory.total;
    const auto swap = memory.swap_total;
    // Guards total + swap, which the virtual-memory row needs.
    if (total > std::numeric_limits<std::uint64_t>::max() - swap) {
        return std::unexpected(ManagedObjectError::limit_exceeded("virtual memory size overflow"));
    }
    // Each used figure is at most its size, so their sum cannot overflow when the sizes' does not.
    const auto used_ram = used_of(total, memory.available);
    const auto used_swap = used_of(swap, memory.swap_free);
    std::vector<StorageSample> rows;
    QUARVEL_TRY_ASSIGN(auto physical, sample_from_bytes(1, hr_storage_ram, "Physical memory", total,
                                                        used_ram, memory_unit));
    QUARVEL_TRY_ASSIGN(auto virtual_row,
                       sample_from_bytes(2, hr_storage_virtual_memory, "Virtual memory",
                                         total + swap, used_ram + used_swap, memory_unit));
    QUARVEL_TRY_ASSIGN(auto swap_row, sample_from_bytes(3, hr_storage_virtual_memory, "Swap space",
                                                        swap, used_swap, memory_unit));
    rows.push_back(std::move(physical));
    rows.push_back(std::move(virtual_row));
    rows.push_back(std::move(swap_row));
    return rows;
}

std::string processor_description(std::size_t position, const platform::Processor& processor) {
    // Examples: name "cpu0" with blank brand gives "cpu0"; equal name and brand give one copy;
    // brand "B" with name "N" gives "B (N)"; both blank at position 3 gives "Logical processor 3".
    const auto name = snmp::trim_ascii(processor.name);
    const auto brand = snmp::trim_ascii(processor.brand);
    if (name.empty() && brand.empty()) {
        return fmt::format("Logical processor {}", position);
    }
    if (brand.empty()) {
        return std::string(name);
    }
    if (name.empty() || name == brand) {
        return std::string(brand);
    }
    return fmt::format("{} ({})", brand, name);
}

std::int32_t processor_load(double usage) {
    // NaN or infinity returns early, because clamp does not bring NaN into range and casting it is
    // not defined.
    if (!std::isfinite(usage)) {
        return 0;
    }
    // For example, 99.5 gives 100, -3 gives 0 and 250.2 gives 100.
    return static_cast<std::int32_t>(std::clamp(std::round(usage), 0.0, 100.0));
}

} // namespace quarvel::agent::storage

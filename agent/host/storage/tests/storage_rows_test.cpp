/*
 * Covers the pure helpers that turn collected numbers into HOST-RESOURCES-MIB row values: the
 * allocation-unit choice in sample_from_bytes, the three memory rows, processor descriptions and
 * load, and file system type OIDs. Each test is a table of inputs with the expected result or the
 * exact error.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "agent/host/storage/storage_rows.hpp"
#include "agent/host/storage/storage_types.hpp"

namespace quarvel::agent::storage {
namespace {

constexpr std::uint64_t tib = std::uint64_t{1} << 40;

struct UnitCase {
    std::string_view label;
    std::uint64_t size;
    std::uint64_t used;
    std::uint64_t first_unit;
    std::int32_t unit;
    std::int32_t size_units;
    std::int32_t used_units;
};

// The unit starts at first_unit and doubles until the size in units fits Integer32. Sizes round up
// and used is capped at size. For example, 1025 octets in 1024-octet units is 2, and 9000 used
// octets would be 9 units but are capped at 4. Also, 8 TiB in 4096-octet units is 2^31, one too
// many, so the unit doubles to 8192 and the size becomes 2^30.
TEST(SampleFromBytes, ChoosesTheSmallestUnitThatFits) {
    const UnitCase cases[] = {
        {"exact", 8192, 4096, 1024, 1024, 8, 4},
        {"rounded up", 1025, 1, 1024, 1024, 2, 1},
        {"used above size", 4096, 9000, 1024, 1024, 4, 4},
        {"empty", 0, 0, 4096, 4096, 0, 0},
        {"8 TiB needs 8192", 8 * tib, 4 * tib, 4096, 8192, 1073741824, 536870912},
        {"2^31 - 1 units fit", 2147483647, 0, 1, 1, 2147483647, 0},
        {"2^31 units do not", 2147483648, 0, 1, 2, 1073741824, 0},
    };
    for (const auto& c : cases) {
        const auto row =
            sample_from_bytes(31, hr_storage_fixed_disk, "/data", c.size, c.used, c.first_unit);
        ASSERT_TRUE(row) << c.label << ": " << row.error();
        EXPECT_EQ(row->allocation_unit, c.unit) << c.label;
        EXPECT_EQ(row->size, c.size_units) << c.label;
        EXPECT_EQ(row->used, c.used_units) << c.label;
    }
}

struct UnitErrorCase {
    std::uint64_t size;
    std::uint64_t first_unit;
    ManagedObjectError error;
};

// A first unit of 0 or 3000 is not a power of two. UINT64_MAX octets fit no unit at all. A first
// unit of 2^31 is itself outside Integer32.
TEST(SampleFromBytes, RefusesBadUnitsAndSizesBeyondInteger32) {
    const UnitErrorCase cases[] = {
        {1, 0,
         ManagedObjectError::invalid_value(
             "storage allocation unit must be a nonzero power of two")},
        {1, 3000,
         ManagedObjectError::invalid_value(
             "storage allocation unit must be a nonzero power of two")},
        {UINT64_MAX, 1024,
         ManagedObjectError::limit_exceeded(
             "storage capacity 18446744073709551615 cannot be represented by hrStorageTable")},
        {1, std::uint64_t{1} << 31,
         ManagedObjectError::limit_exceeded("hrStorageAllocationUnits exceeds Integer32 range")},
    };
    for (const auto& [size, unit, error] : cases) {
        const auto row = sample_from_bytes(31, hr_storage_fixed_disk, "x", size, 0, unit);
        ASSERT_FALSE(row) << size << " " << unit;
        EXPECT_EQ(row.error(), error);
    }
}

// Inputs are octets and rows use 1024-octet units. So 16 MiB total is 16384, and used is total
// minus available, 12288. Virtual memory is physical plus swap, 16 + 2 MiB = 18432, and its used
// value adds the swap used.
TEST(MemoryRows, PhysicalVirtualAndSwapInKibibytes) {
    const auto rows = memory_rows(
        {.total = 16 << 20, .available = 4 << 20, .swap_total = 2 << 20, .swap_free = 3 << 20});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    const std::tuple<std::int32_t, std::string_view, std::int32_t, std::int32_t> expected[] = {
        {1, "Physical memory", 16384, 12288},
        {2, "Virtual memory", 18432, 14336}, // more swap free than there is: all of it used
        {3, "Swap space", 2048, 2048},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& [index, description, size, used] = expected[i];
        EXPECT_EQ((*rows)[i].index, index);
        EXPECT_EQ((*rows)[i].description, description);
        EXPECT_EQ((*rows)[i].size, size) << description;
        EXPECT_EQ((*rows)[i].used, used) << description;
        EXPECT_EQ((*rows)[i].allocation_unit, 1024);
    }
    EXPECT_EQ((*rows)[0].storage_type, hr_storage_ram);
    // The swap row carries the virtual-memory storage type.
    EXPECT_EQ((*rows)[2].storage_type, hr_storage_virtual_memory);
}

// Without swap, the virtual row equals the physical row.
TEST(MemoryRows, NoSwapGivesAnEmptySwapRow) {
    const auto rows = memory_rows({.total = 1 << 20, .available = 1 << 19});
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[2].size, 0);
    EXPECT_EQ((*rows)[2].used, 0);
    EXPECT_EQ((*rows)[1].size, (*rows)[0].size);
    EXPECT_EQ((*rows)[1].used, (*rows)[0].used);
}

// UINT64_MAX plus one swap octet overflows the sum itself. In the second call, the error names the
// physical total, so that row is the one that fails.
TEST(MemoryRows, OverflowsAreErrors) {
    EXPECT_EQ(memory_rows({.total = UINT64_MAX, .swap_total = 1}).error(),
              ManagedObjectError::limit_exceeded("virtual memory size overflow"));
    // The sum fits, the rows in 1024-octet units do not fit Integer32.
    EXPECT_EQ(memory_rows({.total = UINT64_MAX - 1, .swap_total = 1}).error(),
              ManagedObjectError::limit_exceeded(
                  "storage capacity 18446744073709551614 cannot be represented by hrStorageTable"));
}

struct DescriptionCase {
    std::string_view name;
    std::string_view brand;
    std::string_view description;
};

// Name and brand are trimmed. With both empty, the description falls back to the given number 2,
// and with one empty the other is used. Equal values appear once; otherwise the brand comes first
// with the name in brackets.
TEST(ProcessorDescription, CombinesBrandAndName) {
    const DescriptionCase cases[] = {
        {"", " ", "Logical processor 2"},
        {"cpu2", "", "cpu2"},
        {"", "Example CPU", "Example CPU"},
        {"Example CPU", "Example CPU", "Example CPU"},
        {" cpu2 ", "Example CPU ", "Example CPU (cpu2)"},
    };
    for (const auto& [name, brand, description] : cases) {
        EXPECT_EQ(
            processor_description(2, {.name = std::string(name), .brand = std::string(brand)}),
            description);
    }
}

// Usage rounds half up and is clamped to 0 through 100, but NaN and infinity both give 0 rather
// than 100.
TEST(ProcessorLoad, RoundsAndClamps) {
    const std::pair<double, std::int32_t> cases[] = {
        {0.0, 0},   {12.5, 13}, {12.49, 12},       {99.5, 100},
        {140, 100}, {-3, 0},    {std::nan(""), 0}, {INFINITY, 0},
    };
    for (const auto& [usage, load] : cases) {
        EXPECT_EQ(processor_load(usage), load) << usage;
    }
}

struct FsTypeCase {
    std::string_view type;
    std::uint32_t number;
};

// The number is the last arc under 1.3.6.1.2.1.25.3.9. Names match without regard to case, btrfs
// and xfs share arc 1, and the empty name gives 2.
TEST(FilesystemTypeOid, MapsTypeNames) {
    const FsTypeCase cases[] = {
        {"ext4", 23}, {"EXT3", 23}, {"vfat", 5}, {"fat32", 22}, {"ntfs3", 9},   {"iso9660", 12},
        {"nfs4", 14}, {"btrfs", 1}, {"xfs", 1},  {"", 2},       {"hfsplus", 7},
    };
    for (const auto& [type, number] : cases) {
        EXPECT_EQ(filesystem_type_oid(type), (snmp::Oid{1, 3, 6, 1, 2, 1, 25, 3, 9, number}))
            << type;
    }
}

} // namespace
} // namespace quarvel::agent::storage

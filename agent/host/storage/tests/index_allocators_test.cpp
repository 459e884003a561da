#include <gtest/gtest.h>

#include "agent/host/storage/index_allocators.hpp"

namespace quarvel::agent::storage {
namespace {

TEST(DeviceIndexAllocator, KeepsIndexesAndNeverReusesThem) {
    DeviceIndexAllocator devices;
    EXPECT_EQ(*devices.index_for("sda"), 1);
    EXPECT_EQ(*devices.index_for("processor:0"), 2);
    EXPECT_EQ(*devices.index_for("sda"), 1);
    EXPECT_EQ(*devices.index_for("sdb"), 3);
}

TEST(MountIndexAllocator, StartsAfterTheMemoryRows) {
    MountIndexAllocator mounts;
    EXPECT_EQ(*mounts.index_for({"/var", "/dev/sda3"}), 31);
    EXPECT_EQ(*mounts.index_for({"/", "/dev/sda2"}), 32);
    EXPECT_EQ(*mounts.index_for({"/var", "/dev/sda3"}), 31);
}

struct PartitionCase {
    std::string disk;
    std::string partition;
    std::optional<std::uint32_t> kernel_number;
    std::int32_t index;
};

TEST(PartitionIndexAllocator, PrefersTheKernelNumberPerDisk) {
    PartitionIndexAllocator partitions;
    const PartitionCase steps[] = {
        {"sda", "sda5", 5, 5}, // the disk's only partition, still 5
        {"sdb", "sdb5", 5, 5}, // counted per disk
        {"sda", "sda1", std::nullopt, 1},
        {"sda", "sdaX", 5, 2}, // 5 is taken: the next free number
        {"sda", "sda9", std::nullopt, 3},
        {"sda", "sda4", 4, 4},
        {"sda", "sdaY", std::nullopt, 6}, // past 4 and 5, both taken
        {"sda", "sda5", 5, 5},            // a known partition keeps its index
        {"sdc", "sdc0", 0, 1},            // 0 is no kernel number
        {"sdc", "sdcZ", 0x80000000u, 2},  // negative as Integer32
    };
    for (const auto& [disk, partition, kernel, index] : steps) {
        EXPECT_EQ(*partitions.index_for(disk, {partition, disk}, kernel), index) << partition;
    }
}

} // namespace
} // namespace quarvel::agent::storage

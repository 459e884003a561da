/*
 * Tests the block-device collector against a fake sysfs tree built under a temporary root, and the
 * trimmed number reader it uses. The first test adds disks and partitions out of order, some with
 * missing or broken files, and checks which are kept, how they are ordered and how each field is
 * read. The second feeds the reader good and bad file contents through one open directory
 * descriptor.
 */
#include <map>

#include <gtest/gtest.h>

#include "agent/platform/block_devices.hpp"
#include "agent/platform/host_files.hpp"
#include "agent/platform/tests/sysfs_fixture.hpp"

namespace quarvel::agent::platform {
namespace {

TEST(CollectLinuxDisks, ListsDisksWithTheirPartitionsByResolvedParent) {
    TempDir root;
    const testing::BlockTree tree(root);
    tree.disk("sdb", 2048, "offline", true, true);
    tree.disk("sda", 1000000);
    tree.partition("sda", "sda2", 800000, "2");
    tree.partition("sda", "sda1", 2048, "1");
    tree.disk("sr0", 0);                    // no medium: left out
    tree.partition("sr0", "sr0p1", 8, "1"); // its parent is no kept disk
    tree.disk("loop0", 64, "");             // no state file
    tree.partition("sda", "sda3", 10, "x"); // an unreadable number
    const auto disks = collect_linux_disks(root.path());
    // sr0 is dropped for having no medium, so three disks remain, ordered by name rather than by
    // the order they were created.
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[0].name, "loop0");
    EXPECT_EQ(disks[0].state, std::nullopt);
    EXPECT_EQ(disks[1].name, "sda");
    // Sizes are counted in 512-byte sectors: 1000000 × 512 = 512000000.
    EXPECT_EQ(disks[1].size, 512000000u);
    EXPECT_EQ(disks[1].state, "running");
    EXPECT_FALSE(disks[1].removable);
    ASSERT_EQ(disks[1].partitions.size(), 3u);
    std::map<std::string, std::pair<std::uint64_t, std::optional<std::uint32_t>>> partitions;
    for (const auto& partition : disks[1].partitions) {
        partitions[partition.name] = {partition.size, partition.number};
    }
    EXPECT_EQ(partitions["sda1"], std::pair(std::uint64_t{2048 * 512}, std::optional(1u)));
    EXPECT_EQ(partitions["sda2"], std::pair(std::uint64_t{800000 * 512}, std::optional(2u)));
    // A partition whose number cannot be read is still listed, only without its number.
    EXPECT_EQ(partitions["sda3"].second, std::nullopt);
    EXPECT_EQ(disks[2].name, "sdb");
    EXPECT_EQ(disks[2].state, "offline");
    EXPECT_TRUE(disks[2].removable);
    EXPECT_TRUE(disks[2].read_only);
    EXPECT_TRUE(disks[2].partitions.empty());
}

TEST(CollectLinuxDisks, MissingDirectoryGivesNoDisks) {
    TempDir root;
    EXPECT_TRUE(collect_linux_disks(root.path()).empty());
}

struct NumberCase {
    std::string_view text;
    std::optional<std::uint64_t> value;
};

TEST(ReadTrimmedU64, ParsesTrimmedDecimals) {
    TempDir root;
    // Accepted: a trailing line feed, surrounding spaces and a leading plus; refused: a minus
    // sign, empty text, two numbers and one more than the largest 64-bit value.
    const NumberCase cases[] = {{"512\n", 512},        {" +7 ", 7},
                                {"-1", std::nullopt},  {"", std::nullopt},
                                {"1 2", std::nullopt}, {"18446744073709551616", std::nullopt}};
    const auto directory = open_directory(root.path());
    for (const auto& [text, value] : cases) {
        root.write("n", std::string(text));
        EXPECT_EQ(read_trimmed_u64(directory.get(), "n"), value) << text;
    }
    // A file that does not exist reads as no value rather than an error.
    EXPECT_EQ(read_trimmed_u64(directory.get(), "missing"), std::nullopt);
}

} // namespace
} // namespace quarvel::agent::platform

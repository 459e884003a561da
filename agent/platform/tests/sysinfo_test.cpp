/*
 * Tests SystemInfo against a fake root directory: the fixture's TempDir stands in for /, so each
 * test writes the /proc, /sys and /usr files the reader consults and then checks the facts it
 * derives. Memory, processors, host texts, mount listings and uptime are read from those files on
 * each call, which is why a test may rewrite a file between calls. The mount tests also cover
 * which file system types each MountSelection keeps, how a malformed table is handled, and how the
 * kernel's escaped mount-point names are decoded.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/platform/sysinfo.hpp"

namespace quarvel::agent::platform {
namespace {

// Three processor blocks in /proc/cpuinfo format: the kernel numbers are 0, 1 and 3, processor 3
// has no "cpu MHz" line, and two blocks share physical id 0 with core id 0, so only two distinct
// physical cores are described.
constexpr std::string_view cpuinfo = "processor\t: 0\n"
                                     "model name\t: Example CPU @ 2.00GHz\n"
                                     "cpu MHz\t\t: 1999.999\n"
                                     "physical id\t: 0\n"
                                     "core id\t\t: 0\n"
                                     "\n"
                                     "processor\t: 1\n"
                                     "model name\t: Example CPU @ 2.00GHz\n"
                                     "cpu MHz\t\t: 2100.5\n"
                                     "physical id\t: 0\n"
                                     "core id\t\t: 0\n"
                                     "\n"
                                     "processor\t: 3\n"
                                     "model name\t: Example CPU @ 2.00GHz\n"
                                     "physical id\t: 0\n"
                                     "core id\t\t: 1\n"
                                     "\n";

class SystemInfoFixture : public ::testing::Test {
protected:
    TempDir root;
    // Declared after root, so root's directory already exists when system is built on its path.
    SystemInfo system{root.path()};
};

TEST_F(SystemInfoFixture, ReadsMemoryInOctets) {
    // MemFree differs from MemAvailable, so the expected 8000 kB shows which line available is
    // taken from when both are present.
    root.write("proc/meminfo",
               "MemTotal:       16000 kB\nMemFree:   100 kB\n"
               "MemAvailable:    8000 kB\nSwapTotal:  2048 kB\nSwapFree: 1024 kB\n");
    const auto memory = system.memory();
    // Each kB figure is multiplied by 1024: 16000 kB gives 16384000 octets.
    EXPECT_EQ(memory.total, 16000u * 1024);
    EXPECT_EQ(memory.available, 8000u * 1024);
    EXPECT_EQ(memory.swap_total, 2048u * 1024);
    EXPECT_EQ(memory.swap_free, 1024u * 1024);
}

TEST_F(SystemInfoFixture, MemoryWithoutAvailableFallsBackToFree) {
    // With no MemAvailable line, available takes MemFree instead: 4 kB becomes 4096 octets.
    root.write("proc/meminfo", "MemTotal: 10 kB\nMemFree: 4 kB\n");
    EXPECT_EQ(system.memory().available, 4u * 1024);
}

TEST_F(SystemInfoFixture, MissingFilesGiveEmptyFacts) {
    // Nothing is written under root, so every reader meets a missing file; counts fall to zero,
    // lists come back empty and the optional facts hold no value.
    EXPECT_EQ(system.memory().total, 0u);
    EXPECT_TRUE(system.processors().empty());
    EXPECT_FALSE(system.physical_core_count());
    EXPECT_TRUE(system.mounted_file_systems().empty());
    EXPECT_FALSE(system.host_name());
    EXPECT_FALSE(system.kernel_version());
    EXPECT_FALSE(system.os_name());
}

TEST_F(SystemInfoFixture, ListsProcessorsWithFrequencyFromCpufreqFirst) {
    root.write("proc/cpuinfo", std::string(cpuinfo));
    // cpufreq values are in kHz: 3400000 becomes 3400 MHz and takes precedence over processor 0's
    // cpuinfo figure of 1999.999.
    root.write("sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "3400000\n");
    // cpu2 is offline: the third processor in the list is the kernel's processor 3.
    root.write("sys/devices/system/cpu/cpu3/cpufreq/scaling_cur_freq", "1200000\n");
    const auto processors = system.processors();
    ASSERT_EQ(processors.size(), 3u);
    // Names follow the position in the list (cpu0, cpu1, cpu2), while the cpufreq directory is
    // looked up by the kernel's processor number, so processor 3's 1200000 kHz appears on cpu2.
    EXPECT_EQ(processors[0].name, "cpu0");
    EXPECT_EQ(processors[0].brand, "Example CPU @ 2.00GHz");
    EXPECT_EQ(processors[0].frequency_mhz, 3400u);
    // Processor 1 has no cpufreq file, so its "cpu MHz" of 2100.5 is used, cut to whole megahertz.
    EXPECT_EQ(processors[1].frequency_mhz, 2100u);
    EXPECT_EQ(processors[2].name, "cpu2");
    EXPECT_EQ(processors[2].frequency_mhz, 1200u);
    // The distinct (physical id, core id) pairs are (0,0) and (0,1), so three logical processors
    // give two physical cores.
    EXPECT_EQ(system.physical_core_count(), 2u);
}

TEST_F(SystemInfoFixture, ReadsHostTexts) {
    root.write("proc/sys/kernel/hostname", "db-01\n");
    root.write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    // os-release is found under usr/lib here, and its values lose their quotes whether written
    // with double or single quotes.
    root.write("usr/lib/os-release", "NAME=\"Debian GNU/Linux\"\n"
                                     "PRETTY_NAME='Debian GNU/Linux 12 (bookworm)'\n");
    // The trailing newline of each kernel file is trimmed from the reported text.
    EXPECT_EQ(system.host_name(), "db-01");
    EXPECT_EQ(system.kernel_version(), "6.1.0-18-amd64");
    EXPECT_EQ(system.os_name(), "Debian GNU/Linux");
    EXPECT_EQ(system.long_os_version(), "Debian GNU/Linux 12 (bookworm)");
}

TEST_F(SystemInfoFixture, HostTextsAreDecodedLossily) {
    // The invalid octet 0xFF becomes the three-octet UTF-8 replacement character; the octets
    // around it are kept.
    root.write("proc/sys/kernel/hostname", "h\xFFst\n");
    EXPECT_EQ(system.host_name(), "h\xEF\xBF\xBDst");
}

TEST_F(SystemInfoFixture, ListsDataFileSystemsOnly) {
    // The "data dir" directory must exist for that mount to be sized; mountinfo writes its space
    // as \040.
    std::filesystem::create_directories(root.path() / "data dir");
    std::filesystem::create_directories(root.path() / "media");
    // Of these lines, proc, tmpfs and nfs4 are left out by the default selection, and /gone has no
    // directory under root.
    root.write("proc/self/mountinfo", "21 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                                      "22 21 0:22 / /proc rw - proc proc rw\n"
                                      "23 21 0:23 / /run rw - tmpfs tmpfs rw\n"
                                      "24 21 0:24 / /net rw - nfs4 server:/x rw\n"
                                      "25 21 8:17 / /data\\040dir ro,noatime - xfs /dev/sdb1 rw\n"
                                      "26 21 8:32 / /media rw - vfat /dev/sdc rw\n"
                                      "27 21 8:48 / /gone rw - ext4 /dev/sdd rw\n");
    // sda1 is marked as a partition, so its removable flag is read from its parent's directory;
    // sdc has no partition file, so its own flag is read.
    root.write("sys/class/block/sda1/partition", "1\n");
    root.write("sys/class/block/removable", "0\n"); // the parent of sda1 in this tree
    root.write("sys/class/block/sdc/removable", "1\n");
    const auto mounts = system.mounted_file_systems();
    ASSERT_EQ(mounts.size(), 3u); // /gone cannot be sized
    EXPECT_EQ(mounts[0].device, "/dev/sda1");
    EXPECT_EQ(mounts[0].mount_point, "/");
    EXPECT_EQ(mounts[0].type, "ext4");
    EXPECT_GT(mounts[0].total, 0u);
    // Read-only comes from the per-mount options field: "rw,relatime" here, "ro,noatime" for /data
    // dir.
    EXPECT_FALSE(mounts[0].read_only);
    EXPECT_FALSE(mounts[0].removable);
    // The listing keeps mountinfo order, and the \040 in the table is decoded to a space.
    EXPECT_EQ(mounts[1].mount_point, "/data dir");
    EXPECT_TRUE(mounts[1].read_only);
    EXPECT_EQ(mounts[2].device, "/dev/sdc");
    EXPECT_TRUE(mounts[2].removable);
}

TEST_F(SystemInfoFixture, StorageListingKeepsMemoryFileSystemsButNeverSizesRemoteOnes) {
    // Every mount point except /sys gets a real directory, so the remote mounts are missing from
    // the listings because of their type, not because they cannot be sized.
    for (const auto* dir : {"run", "dev/shm", "net", "remote", "cloud", "data"}) {
        std::filesystem::create_directories(root.path() / dir);
    }
    root.write("proc/self/mountinfo", "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                      "22 21 0:22 / /run rw,nosuid - tmpfs tmpfs rw\n"
                                      "23 21 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
                                      "24 21 0:24 / /net rw - nfs4 server:/x rw\n"
                                      "25 21 0:25 / /remote rw - fuse.sshfs me@host:/ rw\n"
                                      "26 21 0:26 / /cloud rw - fuse.rclone remote: rw\n"
                                      "27 21 8:17 / /data rw - xfs /dev/sdb1 rw\n"
                                      "28 21 0:28 / /sys rw - sysfs sysfs rw\n");
    std::vector<std::string> storage;
    // Storage keeps the memory-backed tmpfs mounts alongside the disk-backed ones but leaves out
    // nfs4, both FUSE remote mounts and sysfs.
    for (const auto& mount : system.mounted_file_systems(MountSelection::Storage)) {
        storage.push_back(mount.mount_point.string());
    }
    EXPECT_EQ(storage, (std::vector<std::string>{"/", "/run", "/dev/shm", "/data"}));
    std::vector<std::string> disks;
    // Disks narrows that to the ext4 and xfs mounts.
    for (const auto& mount : system.mounted_file_systems(MountSelection::Disks)) {
        disks.push_back(mount.mount_point.string());
    }
    EXPECT_EQ(disks, (std::vector<std::string>{"/", "/data"}));
}

// A table with a line the kernel cannot have written is refused whole: no mount is listed.
TEST_F(SystemInfoFixture, AMalformedMountTableListsNothing) {
    // The first line is well formed, yet the bad second line empties the result, so no partial
    // listing is returned.
    root.write("proc/self/mountinfo", "21 1 8:1 / / rw - ext4 /dev/sda1 rw\nshort line\n");
    EXPECT_TRUE(system.mounted_file_systems().empty());
}

// The names the kernel escapes and the white space it writes as it is: the listing shows each
// mount point as it is named, as the storage group does.
TEST_F(SystemInfoFixture, MountPointsAreDecodedAsTheKernelEscapesThem) {
    // Pairs of real name and its mountinfo form: space, tab, newline and backslash appear as
    // three-digit octal escapes, while carriage return and vertical tab are written raw;
    // "a\\134040b" decodes once, to a literal backslash followed by 040, not to a space.
    const std::pair<std::string_view, std::string_view> names[] = {
        {"a b", "a\\040b"},        {"a\tb", "a\\011b"}, {"a\nb", "a\\012b"}, {"a\\b", "a\\134b"},
        {"a\\040b", "a\\134040b"}, {"a\rb", "a\rb"},    {"a\vb", "a\vb"},
    };
    std::string table;
    std::vector<std::string> expected;
    for (const auto& [name, written] : names) {
        std::filesystem::create_directories(root.path() / name);
        // Each line gets its own mount id and minor device number, 30, 31 and so on.
        table += fmt::format("{} 1 0:{} / /{} rw - ext4 /dev/sda1 rw\n", 30 + expected.size(),
                             30 + expected.size(), written);
        expected.push_back("/" + std::string(name));
    }
    root.write("proc/self/mountinfo", table);
    std::vector<std::string> listed;
    for (const auto& mount : system.mounted_file_systems(MountSelection::Storage)) {
        listed.push_back(mount.mount_point.string());
    }
    // Storage must return the names in table order, each decoded exactly once.
    EXPECT_EQ(listed, expected);
}

struct NetworkTypeCase {
    std::string_view type;
    bool network;
};

TEST(IsNetworkFileSystem, NamesTheRemoteTypes) {
    // Only the FUSE subtypes sshfs and rclone count as remote, and fuse.rclone-x counts too, while
    // fuse.gvfsd does not; an empty type is not a network file system.
    const NetworkTypeCase cases[] = {
        {"nfs", true},
        {"nfs4", true},
        {"cifs", true},
        {"9p", true},
        {"fuse.sshfs", true},
        {"fuse.rclone", true},
        {"fuse.rclone-x", true},
        {"ext4", false},
        {"fuse.gvfsd", false},
        {"tmpfs", false},
        {"", false},
    };
    for (const auto& [type, network] : cases) {
        // Streaming the type names the failing case in the assertion message.
        EXPECT_EQ(is_network_file_system(type), network) << type;
    }
}

struct UptimeCase {
    std::string_view text;
    std::optional<std::uint64_t> seconds;
};

TEST_F(SystemInfoFixture, ReadsUptimeInWholeSeconds) {
    // Only the first field is used and its fraction is dropped: 350735.47 gives 350735; a first
    // field that is not a number gives no value.
    const UptimeCase cases[] = {
        {"350735.47 234388.90\n", 350735}, {"12 1\n", 12}, {"x 1\n", std::nullopt}};
    for (const auto& [text, seconds] : cases) {
        // The same file is rewritten for each case, so each call must read the current content.
        root.write("proc/uptime", std::string(text));
        EXPECT_EQ(system.uptime_seconds(), seconds) << text;
    }
}

} // namespace
} // namespace quarvel::agent::platform

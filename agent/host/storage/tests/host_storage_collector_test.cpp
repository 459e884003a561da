/*
 * Tests HostStorageCollector against a fake host in a temporary directory: /proc files, a
 * mountinfo built from local and other lines, and block devices from the sysfs fixture. Each test
 * writes its files, calls collect and checks the resulting HostStorageSample. The checks cover
 * index numbering (memory 1 to 3, mounts from 31), mount-point ordering, merging of repeated
 * identities, partitions and disks, network mounts, and processor load. The collector keeps state
 * between calls, so successive collect calls in one test see the indexes assigned earlier, which
 * the stability tests rely on.
 */
#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/host/storage/host_storage_collector.hpp"
#include "agent/platform/tests/sysfs_fixture.hpp"

namespace quarvel::agent::storage {
namespace {

// A host under a temporary root: memory, two processors and mountinfo with local mounts (sized
// by statvfs on the fixture's own directories) and other lines.
class CollectorTest : public ::testing::Test {
protected:
    // The aggregate "cpu" line comes before the per-processor lines. The expected first loads
    // follow from the per-processor lines: cpu0 is busy 10 of 100 ticks, and cpu1 is busy 20 plus
    // 10 of 100.
    CollectorTest() {
        root.write("proc/meminfo", "MemTotal: 16384 kB\nMemAvailable: 4096 kB\n"
                                   "SwapTotal: 2048 kB\nSwapFree: 1024 kB\n");
        root.write("proc/cpuinfo", "processor\t: 0\nmodel name\t: Example CPU\n\n"
                                   "processor\t: 1\nmodel name\t: Example CPU\n\n");
        root.write("proc/stat", "cpu  30 0 10 60 0 0 0 0\n"
                                "cpu0 10 0 0 90 0 0 0 0\n"
                                "cpu1 20 0 10 70 0 0 0 0\n");
        // This starts with no other mountinfo lines, so a test that never calls mounts or
        // mountinfo sees an empty mount table.
        mountinfo("");
    }

    // Local mounts as /proc/mounts lines ("device point type options 0 0"), written to mountinfo
    // ahead of the lines `mountinfo` gives.
    void mounts(const std::string& text) {
        local_lines_.clear();
        // Every mount point of the table exists in the fixture, so statvfs sizes it.
        std::string_view rest = text;
        // Each line gets its own mount id and device number. Example: the first line "/dev/sda2 /
        // ext4 rw 0 0" becomes "1 1 0:1 / / rw - ext4 /dev/sda2 rw", with the options written as
        // both mount and super options.
        for (int id = 1; !rest.empty(); ++id) {
            const auto line = rest.substr(0, rest.find('\n'));
            rest.remove_prefix(std::min(rest.size(), line.size() + 1));
            std::vector<std::string> fields;
            // Only the first four space-separated fields are read, and the trailing "0 0" is
            // ignored.
            for (std::size_t start = 0; fields.size() < 4; start = line.find(' ', start) + 1) {
                fields.emplace_back(line.substr(start, line.find(' ', start) - start));
            }
            local_lines_ += fmt::format("{} 1 0:{} / {} {} - {} {} {}\n", id, id, fields[1],
                                        fields[3], fields[2], fields[0], fields[3]);
            // substr(1) drops the leading slash so the directory is created under the temporary
            // root. "/" itself maps to the root directory.
            std::filesystem::create_directories(root.path() / fields[1].substr(1));
        }
        // The file is rewritten with the current local lines ahead of whatever mountinfo last set,
        // so the two setters can be called in either order.
        write_mountinfo();
    }
    void mountinfo(const std::string& text) {
        other_lines_ = text;
        write_mountinfo();
    }
    void write_mountinfo() { root.write("proc/self/mountinfo", local_lines_ + other_lines_); }

    // collect_linux_disks reads block devices under the same root. The two flags choose whether
    // storage data and processor data are gathered.
    ManagedResult<HostStorageSample> collect(bool storage = true, bool processor = true) {
        return collector.collect_with_platform_disks(platform::collect_linux_disks(root.path()),
                                                     {.storage = storage, .processor = processor});
    }

    // mount point -> hrFSIndex
    static std::map<std::string, std::int32_t> fs_indexes(const HostStorageSample& sample) {
        // The map is keyed by mount point, so a mount point seen twice keeps only its last index.
        std::map<std::string, std::int32_t> out;
        for (const auto& fs : sample.file_systems) {
            out[fs.mount_point] = fs.index;
        }
        return out;
    }

    TempDir root;
    HostStorageCollector collector{root.path()};
    std::string local_lines_;
    std::string other_lines_;
};

TEST_F(CollectorTest, FirstCollectionIndexesMemoryThenMountsInMountPointOrder) {
    // /proc yields no rows at all. Only three file systems and three mount rows appear, numbered
    // 31 to 33 in mount-point order (/, /run, /var), not in line order.
    mounts("/dev/sda2 / ext4 rw 0 0\n"
           "/dev/sda3 /var xfs ro 0 0\n"
           "tmpfs /run tmpfs rw 0 0\n"
           "proc /proc proc rw 0 0\n");
    const platform::testing::BlockTree tree(root);
    tree.disk("sda", 1000000);
    tree.partition("sda", "sda2", 2000, "2");
    tree.partition("sda", "sda3", 4000, "3");
    // sda1 is created last but comes first in the expected partitions. It is not mounted, so its
    // fs_index is 0.
    tree.partition("sda", "sda1", 100, "1");
    const auto sample = collect();
    ASSERT_TRUE(sample) << sample.error();
    std::vector<std::pair<std::int32_t, std::string>> storage;
    for (const auto* rows : {&sample->memory, &sample->storage}) {
        for (const auto& row : *rows) {
            storage.emplace_back(row.index, row.description);
        }
    }
    EXPECT_EQ(storage, (std::vector<std::pair<std::int32_t, std::string>>{{1, "Physical memory"},
                                                                          {2, "Virtual memory"},
                                                                          {3, "Swap space"},
                                                                          {31, "/"},
                                                                          {32, "/run"},
                                                                          {33, "/var"}}));
    ASSERT_EQ(sample->file_systems.size(), 3u);
    const auto& root_fs = sample->file_systems[0];
    EXPECT_TRUE(root_fs.bootable);
    EXPECT_EQ(root_fs.storage_index, 31);
    // ext4 maps to hrFSTypes arc 23. /var, on xfs, falls back to 1 and is read-only because of its
    // ro option. storage[1], /run on tmpfs, gets the RAM-disk storage type.
    EXPECT_EQ(root_fs.type, (snmp::Oid{1, 3, 6, 1, 2, 1, 25, 3, 9, 23}));
    EXPECT_FALSE(sample->file_systems[1].bootable);
    EXPECT_TRUE(sample->file_systems[2].read_only);
    EXPECT_EQ(sample->file_systems[2].type, (snmp::Oid{1, 3, 6, 1, 2, 1, 25, 3, 9, 1}));
    EXPECT_EQ(sample->storage[1].storage_type, (snmp::Oid{1, 3, 6, 1, 2, 1, 25, 2, 1, 8}));

    ASSERT_EQ(sample->disks.size(), 1u);
    EXPECT_EQ(sample->disks[0].description, "sda");
    EXPECT_EQ(sample->disks[0].device_index, 1);
    // The disk created with 1000000 appears with a capacity of 500000 KiB, half that figure.
    EXPECT_EQ(sample->disks[0].capacity, 500000);
    std::vector<std::tuple<std::string, std::int32_t, std::int32_t>> partitions;
    for (const auto& partition : sample->partitions) {
        partitions.emplace_back(partition.label, partition.partition_index, partition.fs_index);
    }
    EXPECT_EQ(partitions, (std::vector<std::tuple<std::string, std::int32_t, std::int32_t>>{
                              {"sda1", 1, 0}, {"sda2", 2, 31}, {"sda3", 3, 33}}));
    ASSERT_EQ(sample->processors.size(), 2u);
    // Processors are numbered after the disks, so with one disk cpu0 is device 2. On a first
    // collection the loads come from the counters as read: 10 and 30.
    EXPECT_EQ(sample->processors[0].device_index, 2);
    EXPECT_EQ(sample->processors[0].description, "Example CPU (cpu0)");
    EXPECT_EQ(sample->processors[0].load, 10);
    EXPECT_EQ(sample->processors[1].load, 30);
}

// hrDeviceStatus from each disk's device/state: running, down, or unknown without one.
TEST_F(CollectorTest, DiskStatusComesFromTheDeviceState) {
    mounts("/dev/sda2 / ext4 rw 0 0\n");
    const platform::testing::BlockTree tree(root);
    // The disks are expected in name order (loop0, sda, sdb), not creation order. sdb's "offline"
    // state gives 5, and loop0's empty state matches neither list and gives 1.
    tree.disk("sdb", 2048, "offline", true, true);
    tree.disk("sda", 1000000);
    tree.disk("loop0", 64, "");
    const auto sample = collect(true, false);
    ASSERT_TRUE(sample) << sample.error();
    std::vector<std::tuple<std::string, std::int32_t, std::int32_t>> disks;
    for (const auto& disk : sample->disks) {
        disks.emplace_back(disk.description, disk.status, disk.media);
    }
    EXPECT_EQ(disks, (std::vector<std::tuple<std::string, std::int32_t, std::int32_t>>{
                         {"loop0", 1, 3}, {"sda", 2, 3}, {"sdb", 5, 3}}));
    EXPECT_TRUE(sample->disks[2].removable);
    EXPECT_TRUE(sample->disks[2].read_only);
}

TEST_F(CollectorTest, IndexesStayAcrossRefreshesAndAreNeverReused) {
    mounts("/dev/sda2 / ext4 rw 0 0\n/dev/sdb1 /srv ext4 rw 0 0\n");
    ASSERT_EQ(fs_indexes(*collect()),
              (std::map<std::string, std::int32_t>{{"/", 31}, {"/srv", 32}}));
    // /srv goes, /boot (sorting first) comes: the next free number, /srv's stays reserved.
    mounts("/dev/sda1 /boot ext4 rw 0 0\n/dev/sda2 / ext4 rw 0 0\n");
    ASSERT_EQ(fs_indexes(*collect()),
              (std::map<std::string, std::int32_t>{{"/", 31}, {"/boot", 33}}));
    // /srv gets back its reserved 32, and the new /data takes the next free number, 34.
    mounts("/dev/sda1 /boot ext4 rw 0 0\n/dev/sda2 / ext4 rw 0 0\n/dev/sdb1 /srv ext4 rw 0 0\n"
           "/dev/sdc1 /data ext4 rw 0 0\n");
    EXPECT_EQ(fs_indexes(*collect()), (std::map<std::string, std::int32_t>{
                                          {"/", 31}, {"/boot", 33}, {"/srv", 32}, {"/data", 34}}));
}

struct RecollectCase {
    std::string_view label;
    std::string mounts;
    std::vector<std::pair<std::string, std::int32_t>> file_systems; // in table order
};

TEST_F(CollectorTest, EachCollectionPlacesTheMountsItSees) {
    const std::vector<std::pair<std::string, std::int32_t>> both{{"/", 31}, {"/srv", 32}};
    // The cases run in order against one collector, so each starts from the indexes earlier cases
    // assigned. A repeated line that differs only in its options is one file system, and /boot's
    // 33 follows /srv's 32 although /boot sorts first.
    const RecollectCase cases[] = {
        {"first", "/dev/sda2 / ext4 rw 0 0\n/dev/sdb1 /srv ext4 rw 0 0\n", both},
        {"same table", "/dev/sda2 / ext4 rw 0 0\n/dev/sdb1 /srv ext4 rw 0 0\n", both},
        {"reordered", "/dev/sdb1 /srv ext4 rw 0 0\n/dev/sda2 / ext4 rw 0 0\n", both},
        {"bind mount repeated",
         "/dev/sdb1 /srv ext4 rw 0 0\n/dev/sda2 / ext4 rw 0 0\n/dev/sdb1 /srv ext4 ro 0 0\n", both},
        {"mount added",
         "/dev/sdb1 /srv ext4 rw 0 0\n/dev/sda2 / ext4 rw 0 0\n/dev/sda1 /boot ext4 rw 0 0\n",
         {{"/", 31}, {"/boot", 33}, {"/srv", 32}}},
        {"mount removed",
         "/dev/sda1 /boot ext4 rw 0 0\n/dev/sda2 / ext4 rw 0 0\n",
         {{"/", 31}, {"/boot", 33}}},
    };
    for (const auto& [label, table, expected] : cases) {
        mounts(table);
        const auto sample = collect();
        ASSERT_TRUE(sample) << label;
        std::vector<std::pair<std::string, std::int32_t>> file_systems;
        for (const auto& fs : sample->file_systems) {
            file_systems.emplace_back(fs.mount_point, fs.index);
        }
        // Table order is mount-point order (/, /boot, /srv), whatever the order of the lines.
        EXPECT_EQ(file_systems, expected) << label;
        // The three memory rows, and one storage row per file system, in the same order.
        EXPECT_EQ(sample->memory.size(), 3u) << label;
        ASSERT_EQ(sample->storage.size(), expected.size()) << label;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(sample->storage[i].index, expected[i].second) << label;
            EXPECT_EQ(sample->storage[i].description, expected[i].first) << label;
        }
    }
}

TEST_F(CollectorTest, TheSameIdentityTwiceIsOneFileSystem) {
    // /dev/shm listed twice (a bind mount over itself) and a bind mount of / elsewhere.
    mounts("/dev/sda2 / ext4 rw 0 0\n"
           "tmpfs /dev/shm tmpfs rw 0 0\n"
           "tmpfs /dev/shm tmpfs rw 0 0\n"
           "/dev/sda2 /mnt/bind ext4 rw 0 0\n");
    // /mnt/bind shares /'s source but not its mount point, so it is a separate file system with
    // index 33. The two /dev/shm lines share both source and mount point and merge into 32.
    const auto sample = collect();
    ASSERT_TRUE(sample) << sample.error();
    EXPECT_EQ(fs_indexes(*sample), (std::map<std::string, std::int32_t>{
                                       {"/", 31}, {"/dev/shm", 32}, {"/mnt/bind", 33}}));
}

struct PartitionFileSystemCase {
    const char* name;
    std::string mounts;
    std::string partition;
    std::string mount_point; // of the file system the partition names
};

TEST_F(CollectorTest, APartitionMountedTwiceNamesItsRootMountElseItsLast) {
    const PartitionFileSystemCase cases[] = {
        {"root alone", "/dev/sda2 / ext4 rw 0 0\n", "sda2", "/"},
        // The root partition names the initial-load device through the root file system.
        {"root also mounted elsewhere", "/dev/sda2 / ext4 rw 0 0\n/dev/sda2 /mnt/x ext4 rw 0 0\n",
         "sda2", "/"},
        {"root listed after its other mount",
         "/dev/sda2 /mnt/x ext4 rw 0 0\n/dev/sda2 / ext4 rw 0 0\n", "sda2", "/"},
        {"another partition mounted twice", "/dev/sda3 /a ext4 rw 0 0\n/dev/sda3 /b ext4 rw 0 0\n",
         "sda3", "/b"},
    };
    const platform::testing::BlockTree tree(root);
    tree.disk("sda", 1000000);
    tree.partition("sda", "sda2", 2000, "2");
    tree.partition("sda", "sda3", 4000, "3");
    // Every case rewrites the mounts over the same block tree. A partition mounted at / names the
    // root file system whatever the line order. Otherwise it names /b, the later of its two mount
    // points.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mounts(c.mounts);
        const auto sample = collect(true, false);
        ASSERT_TRUE(sample) << sample.error();
        const auto partition =
            std::ranges::find(sample->partitions, c.partition, &PartitionSample::label);
        ASSERT_NE(partition, sample->partitions.end());
        EXPECT_EQ(partition->fs_index, fs_indexes(*sample).at(c.mount_point));
    }
}

TEST_F(CollectorTest, NetworkMountsComeFromMountinfoUnsized) {
    mounts("/dev/sda2 / ext4 rw 0 0\n");
    // The first line repeats the root mount that mounts() already wrote, so / is listed once. \040
    // becomes a space, and \377, a byte that is not valid UTF-8, becomes U+FFFD in mount_point.
    mountinfo("22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
              "40 22 0:40 / /srv/share\\040one rw - nfs4 server:/export rw\n"
              "41 22 0:41 / /mnt/\\377 ro - fuse.sshfs me@host:/ ro\n");
    const auto sample = collect();
    ASSERT_TRUE(sample) << sample.error();
    EXPECT_EQ(sample->storage.size(), 1u); // / only
    ASSERT_EQ(sample->file_systems.size(), 3u);
    // file_systems follow mount-point order, so the /mnt entry comes before the /srv entry.
    // Network mounts get no storage row, hence storage_index 0.
    const auto& sshfs = sample->file_systems[1];
    EXPECT_EQ(sshfs.mount_point, "/mnt/\xEF\xBF\xBD");
    EXPECT_EQ(sshfs.remote_mount_point, "me@host:/");
    EXPECT_EQ(sshfs.storage_index, 0);
    EXPECT_TRUE(sshfs.read_only);
    const auto& nfs = sample->file_systems[2];
    EXPECT_EQ(nfs.mount_point, "/srv/share one");
    EXPECT_EQ(nfs.remote_mount_point, "server:/export");
    EXPECT_EQ(nfs.type, (snmp::Oid{1, 3, 6, 1, 2, 1, 25, 3, 9, 14}));
    EXPECT_EQ(nfs.storage_index, 0);
}

// Network types in any case; the same identity twice is one file system.
TEST_F(CollectorTest, NetworkMountsAreListedOnceEachInIdentityOrder) {
    // No mounts() call is made, so only these lines exist. / is the only sized mount, and the four
    // remote mounts take 32 to 35 in mount-point order.
    mountinfo("22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
              "40 22 0:40 / /srv/share\\040one rw,relatime shared:20 - nfs4 server:/export rw\n"
              "41 22 0:41 / /mnt/\\377box ro,nosuid - CIFS //nas/box ro\n"
              "42 22 0:42 / /home/me/remote rw - fuse.sshfs me@host:/ rw\n"
              "43 22 0:40 / /srv/share\\040one rw,relatime shared:20 - nfs4 server:/export rw\r\n"
              "\n"
              "44 22 0:43 / /cloud rw - fuse.rclone gdrive: ro\n");
    const auto sample = collect(true, false);
    ASSERT_TRUE(sample) << sample.error();
    EXPECT_EQ(sample->storage.size(), 1u); // / only
    const snmp::Oid other{1, 3, 6, 1, 2, 1, 25, 3, 9, 1};
    const snmp::Oid nfs{1, 3, 6, 1, 2, 1, 25, 3, 9, 14};
    // The fifth line repeats the nfs4 mount's identity with a CRLF ending, and the blank line is
    // skipped, so /srv/share one appears once. read_only follows the per-mount options: /cloud is
    // rw there and ro only as a super option, so it stays false, while the CIFS mount is ro in
    // both.
    const std::vector<FileSystemSample> remote{
        {.mount_point = "/cloud", .remote_mount_point = "gdrive:", .type = other, .index = 32},
        {.mount_point = "/home/me/remote",
         .remote_mount_point = "me@host:/",
         .type = other,
         .index = 33},
        {.mount_point = "/mnt/\xEF\xBF\xBD"
                        "box",
         .remote_mount_point = "//nas/box",
         .type = other,
         .index = 34,
         .read_only = true},
        {.mount_point = "/srv/share one",
         .remote_mount_point = "server:/export",
         .type = nfs,
         .index = 35},
    };
    ASSERT_EQ(sample->file_systems.size(), 5u);
    EXPECT_EQ(sample->file_systems[0].mount_point, "/");
    EXPECT_EQ(std::vector(sample->file_systems.begin() + 1, sample->file_systems.end()), remote);
}

TEST_F(CollectorTest, ABadMountinfoFailsTheCollection) {
    mounts("/dev/sda2 / ext4 rw 0 0\n");
    // \12x is an escape without three octal digits. A malformed line fails the whole collection
    // rather than being skipped, and a missing mountinfo does the same.
    mountinfo("40 22 0:40 / /bad\\12x rw - nfs server:/export rw\n");
    EXPECT_EQ(collect().error(), ManagedObjectError::resource_unavailable());
    std::filesystem::remove(root.path() / "proc/self/mountinfo");
    EXPECT_EQ(collect().error(), ManagedObjectError::resource_unavailable());
}

TEST_F(CollectorTest, WithoutBlockDevicesDisksComeFromMountedSources) {
    // With no BlockTree, disks are derived from mounted device sources, and the tmpfs mount
    // contributes no disk.
    mounts("/dev/sda1 / ext4 rw 0 0\n"
           "/dev/sda1 /srv ext4 ro 0 0\n"
           "/dev/vdb /data xfs ro 0 0\n"
           "tmpfs /tmp tmpfs rw 0 0\n");
    const auto sample = collect(true, false);
    ASSERT_TRUE(sample) << sample.error();
    ASSERT_EQ(sample->disks.size(), 2u);
    EXPECT_EQ(sample->disks[0].description, "/dev/sda1");
    EXPECT_EQ(sample->disks[0].device_index, 1);
    EXPECT_EQ(sample->disks[0].status, 2);
    EXPECT_FALSE(sample->disks[0].read_only); // not every mount of it is read-only
    EXPECT_EQ(sample->disks[1].description, "/dev/vdb");
    EXPECT_TRUE(sample->disks[1].read_only);
    std::vector<std::tuple<std::int32_t, std::int32_t, std::string, std::int32_t>> partitions;
    for (const auto& partition : sample->partitions) {
        partitions.emplace_back(partition.device_index, partition.partition_index, partition.label,
                                partition.fs_index);
        EXPECT_EQ(std::string(partition.id.begin(), partition.id.end()),
                  partition.device_index == 1 ? "/dev/sda1" : "/dev/vdb");
    }
    // Each mount of a source becomes a partition labelled with its mount point, numbered per
    // device, with its file system's index as fs_index: / is 31, /data 32 and /srv 33, in
    // mount-point order.
    EXPECT_EQ(partitions,
              (std::vector<std::tuple<std::int32_t, std::int32_t, std::string, std::int32_t>>{
                  {1, 1, "/", 31}, {1, 2, "/srv", 33}, {2, 1, "/data", 32}}));
    EXPECT_TRUE(sample->processors.empty());
}

TEST_F(CollectorTest, ProcessorsOnlyReadNoStorage) {
    // No aggregate cpu line is needed here. meminfo is removed to show that collecting with
    // storage off reads nothing that depends on it.
    root.write("proc/stat", "cpu0 10 0 0 90 0 0 0 0\ncpu1 20 0 10 70 0 0 0 0\n");
    std::filesystem::remove(root.path() / "proc/meminfo");
    const auto first = collect(false, true);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->memory.empty());
    EXPECT_TRUE(first->storage.empty());
    EXPECT_TRUE(first->file_systems.empty());
    EXPECT_TRUE(first->disks.empty());
    ASSERT_EQ(first->processors.size(), 2u);
    // With no disks in the sample, processors start at device index 1.
    EXPECT_EQ(first->processors[0].device_index, 1);
    // Load between the two readings: cpu0 busy 50 of 100 ticks, cpu1 unchanged (no number).
    root.write("proc/stat", "cpu0 60 0 0 140 0 0 0 0\ncpu1 20 0 10 70 0 0 0 0\n");
    const auto second = collect(false, true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->processors[0].load, 50);
    EXPECT_EQ(second->processors[1].load, 0);
    EXPECT_EQ(second->processors[1].device_index, 2);
}

} // namespace
} // namespace quarvel::agent::storage

/*
 * Checks the mountinfo reader in two layers. decode_mountinfo_field turns the backslash octal
 * escapes of one field into raw octets. parse_linux_mountinfo splits whole /proc/self/mountinfo
 * text into a local table and a remote table. Each test is table driven and prints the failing
 * input. Every rejection, of one field or of one line, is expected as resource_unavailable, and
 * one bad line fails the whole parse instead of being skipped.
 */
#include <gtest/gtest.h>

#include "agent/host/storage/mountinfo.hpp"

namespace quarvel::agent::storage {
namespace {

// An empty decoded value means the field must be rejected.
struct FieldCase {
    std::string_view field;
    std::optional<std::string> decoded;
};

TEST(DecodeMountinfoField, DecodesOctalEscapes) {
    // An escape is a backslash followed by exactly three octal digits. So \040 is 32, a space, and
    // \777 is 511, which wraps to 511 mod 256 = 255. Two digits, the digit 8, or a backslash at
    // the end all fail.
    const FieldCase cases[] = {
        {"/plain", "/plain"},
        {"/with\\040space", "/with space"},
        {"/tab\\011x\\134", "/tab\tx\\"},
        {"/\\377", "/\xff"}, // octets, not text
        {"/\\777", "/\xff"}, // modulo 256
        {"/bad\\12x", std::nullopt},
        {"/bad\\8", std::nullopt},
        {"/end\\", std::nullopt},
        {"/end\\04", std::nullopt},
    };
    for (const auto& [field, decoded] : cases) {
        const auto result = decode_mountinfo_field(field);
        if (!decoded) {
            ASSERT_FALSE(result) << field;
            // A malformed field fails as resource_unavailable, the same kind as a malformed line.
            EXPECT_EQ(result.error(), ManagedObjectError::resource_unavailable());
            continue;
        }
        ASSERT_TRUE(result) << field;
        EXPECT_EQ(*result, *decoded) << field;
    }
}

TEST(ParseLinuxRemoteMounts, KeepsNetworkFileSystemsOnce) {
    const auto table = parse_linux_mountinfo(
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "40 22 0:40 / /srv/share\\040one rw,relatime shared:20 - nfs4 server:/export rw\n"
        "41 22 0:41 / /mnt/\\377box ro,nosuid - CIFS //nas/box ro\n"
        "42 22 0:42 / /home/me/remote rw - fuse.sshfs me@host:/ rw\n"
        "43 22 0:40 / /srv/share\\040one rw,relatime shared:20 - nfs4 server:/export rw\r\n"
        "\n"
        "44 22 0:43 / /cloud rw - fuse.rclone gdrive: rw\n");
    ASSERT_TRUE(table);
    const auto& mounts = table->remote;
    // Five network lines give four rows. Mount 43 repeats the mount point and source of mount 40,
    // so it is kept once even though its line ends in CRLF.
    ASSERT_EQ(mounts.size(), 4u);
    // Rows come back sorted by mount point, not in input order, and the blank line is skipped.
    const auto& cloud = mounts[0];
    EXPECT_EQ(cloud.identity, (MountIdentity{"/cloud", "gdrive:"}));
    EXPECT_EQ(cloud.type, "fuse.rclone");
    EXPECT_TRUE(cloud.network);
    // The parser reports no capacity for a remote mount.
    EXPECT_EQ(cloud.total, 0u);
    const auto& sshfs = mounts[1];
    EXPECT_EQ(sshfs.identity.mount_point, "/home/me/remote");
    const auto& cifs = mounts[2];
    // The identity keeps the raw 0xff octet, while mount_point_text replaces it with the UTF-8
    // encoding of U+FFFD for display.
    EXPECT_EQ(cifs.identity.mount_point, "/mnt/\xff"
                                         "box");
    EXPECT_EQ(cifs.mount_point_text, "/mnt/\xEF\xBF\xBD"
                                     "box");
    // The type name comes back lowercased from CIFS.
    EXPECT_EQ(cifs.type, "cifs");
    EXPECT_TRUE(cifs.read_only);
    const auto& nfs = mounts[3];
    EXPECT_EQ(nfs.identity, (MountIdentity{"/srv/share one", "server:/export"}));
    EXPECT_FALSE(nfs.read_only);
    EXPECT_EQ(nfs.storage_type, (snmp::Oid{1, 3, 6, 1, 2, 1, 25, 2, 1, 4}));
}

// Local rows keep input order. /media/my disk is read-only by its mount options and /mnt/img by
// its file system options, while errors=remount-ro on / does not count as ro.
TEST(ParseLinuxMountinfo, KeepsLocalMountsInOrderReadOnlyByMountOrFileSystem) {
    const auto table = parse_linux_mountinfo(
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
        "30 22 0:30 / /media/my\\040disk ro,nosuid - vfat /dev/sdb1 rw\n"
        "40 22 0:40 / /srv/share rw - nfs4 server:/export rw\n"
        "31 22 8:2 /img /mnt/img rw - ext4 /dev/sda2 ro\n"
        "32 22 0:32 / /tmp rw - tmpfs tmpfs rw,size=1024k\n");
    ASSERT_TRUE(table);
    const std::vector<platform::MountEntry> expected{
        {.device = "/dev/sda2", .mount_point = "/", .type = "ext4", .read_only = false},
        {.device = "/dev/sdb1", .mount_point = "/media/my disk", .type = "vfat", .read_only = true},
        {.device = "/dev/sda2", .mount_point = "/mnt/img", .type = "ext4", .read_only = true},
        {.device = "tmpfs", .mount_point = "/tmp", .type = "tmpfs", .read_only = false},
    };
    ASSERT_EQ(table->local.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(table->local[i].device, expected[i].device) << i;
        EXPECT_EQ(table->local[i].mount_point, expected[i].mount_point) << i;
        EXPECT_EQ(table->local[i].type, expected[i].type) << i;
        EXPECT_EQ(table->local[i].read_only, expected[i].read_only) << i;
    }
    // The nfs4 line goes only to the remote table.
    EXPECT_EQ(table->remote.size(), 1u);
}

TEST(ParseLinuxRemoteMounts, MalformedLinesFailTheCollection) {
    for (const std::string_view text : {
             "22 1 8:2 / / rw - ext4\n",                            // no source after the type
             "22 1 8:2 / - ext4 /dev/sda2 rw\n",                    // separator too early
             "22 1 8:2 / / rw shared:1 ext4 /dev/sda2 rw\n",        // no separator
             "40 22 0:40 / /bad\\12x rw - nfs server:/export rw\n", // bad escape in a network one
         }) {
        const auto mounts = parse_linux_mountinfo(text);
        ASSERT_FALSE(mounts) << text;
        EXPECT_EQ(mounts.error(), ManagedObjectError::resource_unavailable());
    }
}

} // namespace
} // namespace quarvel::agent::storage

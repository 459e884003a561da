/*
 * Checks the decoding of octal escapes in mountinfo fields, and the parsing of whole mountinfo
 * tables built from such fields. decode_mountinfo_field is tested alone first.
 * parse_linux_mountinfo is then fed one line per mount point form, and afterwards a table of
 * several lines, checking each entry's id, device, mount point, type and two read-only flags.
 * Every failure the tests expect reports ManagedObjectError::resource_unavailable(), whether it
 * comes from one field or from one malformed line in the table.
 */
#include <gtest/gtest.h>

#include "agent/platform/mountinfo.hpp"

namespace quarvel::agent::platform {
namespace {

// A raw field and the octets it must decode to; an empty optional means the field must be
// rejected.
struct FieldCase {
    std::string_view field;
    std::optional<std::string> decoded;
};

TEST(DecodeMountinfoField, DecodesOctalEscapes) {
    // Each backslash needs exactly three octal digits after it: "\\12x" has two before the x,
    // "\\8" is not octal, and "\\" or "\\04" at the end runs out. Three digits can exceed a byte:
    // "\\777" is 511, and 511 modulo 256 is 255, the same octet "\\377" gives.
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
        // A rejected field must carry the resource_unavailable error, not just lack a value.
        if (!decoded) {
            ASSERT_FALSE(result) << field;
            EXPECT_EQ(result.error(), ManagedObjectError::resource_unavailable());
            continue;
        }
        ASSERT_TRUE(result) << field;
        EXPECT_EQ(*result, *decoded) << field;
    }
}

struct MountPointCase {
    const char* name;
    std::string written; // the mount point as the kernel writes it
    std::string mount_point;
};

// The kernel escapes a blank, tab, line feed and backslash in a mount point and writes every other
// octet as it is: a name holding other white space stays one field, and a name holding the text
// "\040" has its backslash escaped.
TEST(ParseLinuxMountinfo, MountPointsAsTheKernelWritesThem) {
    // "\\134040b" must decode to a backslash followed by the plain text 040b, so the decoded
    // output is never decoded a second time. Carriage return, vertical tab and form feed are
    // written raw, so field splitting must not treat them as separators.
    const MountPointCase cases[] = {
        {"blank", "/mnt/a\\040b", "/mnt/a b"},
        {"tab", "/mnt/a\\011b", "/mnt/a\tb"},
        {"line feed", "/mnt/a\\012b", "/mnt/a\nb"},
        {"backslash", "/mnt/a\\134b", "/mnt/a\\b"},
        {"ending in a backslash", "/mnt/a\\134", "/mnt/a\\"},
        {"the text \\040", "/mnt/a\\134040b", "/mnt/a\\040b"},
        {"the text \\134", "/mnt/\\134134", "/mnt/\\134"},
        {"carriage return", "/mnt/a\rb", "/mnt/a\rb"},
        {"vertical tab", "/mnt/a\vb", "/mnt/a\vb"},
        {"form feed", "/mnt/a\fb", "/mnt/a\fb"},
        {"a dash", "/mnt/-", "/mnt/-"},
        {"not UTF-8", "/mnt/\xff", "/mnt/\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fields in order: mount id 40, parent 22, device numbers 0:40, root /, the mount point,
        // mount options ro,relatime, one optional field, the dash, type tmpfs, source tmp\\040fs,
        // super options rw. Because the source is escaped, every case also checks that the device
        // field is decoded.
        const auto mounts = parse_linux_mountinfo("40 22 0:40 / " + c.written +
                                                  " ro,relatime shared:20 - tmpfs tmp\\040fs rw\n");
        ASSERT_TRUE(mounts);
        ASSERT_EQ(mounts->size(), 1u);
        const auto& mount = mounts->front();
        EXPECT_EQ(mount.mount_point, c.mount_point);
        EXPECT_EQ(mount.device, "tmp fs");
        EXPECT_EQ(mount.type, "tmpfs");
        EXPECT_TRUE(mount.mount_read_only);
    }
}

// Lines come out in file order, a CRLF ending is accepted, a blank line is skipped and the last
// line needs no line feed. read_only is set when either option list holds ro, as for 30 (mount
// options) and 31 (super options), but mount_read_only follows the mount options alone. Mount 22's
// errors=remount-ro does not count, so ro must be a whole option.
TEST(ParseLinuxMountinfo, KeepsEveryMountInOrderReadOnlyByMountOrFileSystem) {
    const auto table = parse_linux_mountinfo(
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
        "30 22 0:30 / /media/my\\040disk ro,nosuid - vfat /dev/sdb1 rw\n"
        "40 22 0:40 / /srv/share rw - nfs4 server:/export rw\r\n"
        "\n"
        "31 22 8:2 /img /mnt/img rw - ext4 /dev/sda2 ro\n"
        "32 22 0:32 / /tmp rw - tmpfs tmpfs rw,size=1024k");
    ASSERT_TRUE(table);
    const std::vector<MountEntry> expected{
        {.mount_id = "22", .device = "/dev/sda2", .mount_point = "/", .type = "ext4"},
        {.mount_id = "30",
         .device = "/dev/sdb1",
         .mount_point = "/media/my disk",
         .type = "vfat",
         .read_only = true,
         .mount_read_only = true},
        {.mount_id = "40", .device = "server:/export", .mount_point = "/srv/share", .type = "nfs4"},
        {.mount_id = "31",
         .device = "/dev/sda2",
         .mount_point = "/mnt/img",
         .type = "ext4",
         .read_only = true},
        {.mount_id = "32", .device = "tmpfs", .mount_point = "/tmp", .type = "tmpfs"},
    };
    // Checked before indexing so that a short table stops the test instead of reading past its
    // end.
    ASSERT_EQ(table->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& mount = (*table)[i];
        EXPECT_EQ(mount.mount_id, expected[i].mount_id) << i;
        EXPECT_EQ(mount.device, expected[i].device) << i;
        EXPECT_EQ(mount.mount_point, expected[i].mount_point) << i;
        EXPECT_EQ(mount.type, expected[i].type) << i;
        EXPECT_EQ(mount.read_only, expected[i].read_only) << i;
        EXPECT_EQ(mount.mount_read_only, expected[i].mount_read_only) << i;
    }
}

// One bad line fails the whole table rather than dropping that entry; bad escapes are caught in
// the mount point of a network mount and in a source too.
TEST(ParseLinuxMountinfo, MalformedLinesFailTheTable) {
    for (const std::string_view text : {
             "22 1 8:2 / / rw - ext4\n",                            // no source after the type
             "22 1 8:2 / - ext4 /dev/sda2 rw\n",                    // separator too early
             "22 1 8:2 / / rw shared:1 ext4 /dev/sda2 rw\n",        // no separator
             "40 22 0:40 / /bad\\12x rw - nfs server:/export rw\n", // bad escape in a network one
             "40 22 0:40 / /ok rw - ext4 /dev/bad\\8 rw\n",         // bad escape in a source
         }) {
        const auto mounts = parse_linux_mountinfo(text);
        ASSERT_FALSE(mounts) << text;
        EXPECT_EQ(mounts.error(), ManagedObjectError::resource_unavailable());
    }
}

} // namespace
} // namespace quarvel::agent::platform

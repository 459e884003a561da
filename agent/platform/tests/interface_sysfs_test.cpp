/*
 * Tests how network interfaces are described from sysfs-style directories and from
 * `/proc/net/dev`-style counter text, using files written into a temporary directory.
 * `fixed_interface_facts` reads one interface's opened directory, and `interface_kind` combines
 * those facts with the link type reported separately. `link_speed` is instead given the parent
 * directory and an interface name. `InterfaceSysfs::complete` fills in listed interfaces in place
 * and keeps fixed facts from one call to the next. `TrafficStatistics` parses `net/dev` under its
 * root through `refresh`, or parses given text through `refresh_from`; each refresh replaces the
 * entries it already had.
 */
#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/platform/host_files.hpp"
#include "agent/platform/interface_sysfs.hpp"
#include "agent/platform/traffic_statistics.hpp"

namespace quarvel::agent::platform {
namespace {

// One row of the table: the files placed under `eth0`, the link type passed alongside them, and
// the kind expected.
struct KindCase {
    std::string_view label;
    // Files of the interface's directory: name, content ("" for a directory marker file).
    std::vector<std::pair<std::string, std::string>> files;
    std::uint16_t link_type;
    InterfaceKind kind;
    friend void PrintTo(const KindCase& c, std::ostream* out) { *out << c.label; }
};

class InterfaceKindOf : public ::testing::TestWithParam<KindCase> {};

// Only the directory is opened for the facts; the link type goes straight to `interface_kind`, so
// a case can vary one without the other.
TEST_P(InterfaceKindOf, ClassifiesTheInterface) {
    const auto& c = GetParam();
    TempDir root;
    std::filesystem::create_directories(root.path() / "eth0");
    for (const auto& [name, content] : c.files) {
        root.write("eth0/" + name, content);
    }
    const auto facts = fixed_interface_facts(open_directory(root.path() / "eth0").get());
    EXPECT_EQ(interface_kind(facts, c.link_type), c.kind);
}

// For link type 1, a `DEVTYPE=wlan` uevent, a `wireless` entry or a `phy80211` entry each give
// `Ieee80211`, while another `DEVTYPE` stays `Ethernet`. With no files, the link type alone
// decides: 772 gives `SoftwareLoopback`, and 778 and 65534 both give `OtherHardware`.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceKindOf,
    ::testing::Values(
        KindCase{
            "ethernet", {{"uevent", "INTERFACE=eth0\nIFINDEX=2\n"}}, 1, InterfaceKind::Ethernet},
        KindCase{"wlan_device_type",
                 {{"uevent", "DEVTYPE=wlan\nINTERFACE=wlan0\n"}},
                 1,
                 InterfaceKind::Ieee80211},
        KindCase{"wireless_entry", {{"wireless/x", ""}}, 1, InterfaceKind::Ieee80211},
        KindCase{"phy80211_entry", {{"phy80211/name", "phy0"}}, 1, InterfaceKind::Ieee80211},
        KindCase{"other_device_type", {{"uevent", "DEVTYPE=bridge\n"}}, 1, InterfaceKind::Ethernet},
        KindCase{"no_uevent", {}, 772, InterfaceKind::SoftwareLoopback},
        KindCase{"experimental_ethernet", {}, 2, InterfaceKind::Ethernet3Mbit},
        KindCase{"token_ring", {}, 6, InterfaceKind::TokenRing},
        KindCase{"atm", {}, 19, InterfaceKind::Atm},
        KindCase{"ieee1394", {}, 24, InterfaceKind::Ieee1394},
        KindCase{"slip", {}, 256, InterfaceKind::Slip},
        KindCase{"isdn", {}, 271, InterfaceKind::Isdn},
        KindCase{"can", {}, 280, InterfaceKind::CanBus},
        KindCase{"ppp", {}, 512, InterfaceKind::Ppp},
        KindCase{"tunnel", {}, 768, InterfaceKind::Tunnel},
        KindCase{"fddi", {}, 774, InterfaceKind::Fddi},
        KindCase{"radio", {}, 801, InterfaceKind::Ieee80211},
        KindCase{"ip_gre", {}, 778, InterfaceKind::OtherHardware},
        KindCase{"none", {}, 65534, InterfaceKind::OtherHardware}));

// A `file` of nullopt means no `speed` file is written at all; `speed` is the expected bits per
// second.
struct SpeedCase {
    std::string_view label;
    std::optional<std::string> file;
    std::optional<std::uint64_t> speed;
    friend void PrintTo(const SpeedCase& c, std::ostream* out) { *out << c.label; }
};

class LinkSpeed : public ::testing::TestWithParam<SpeedCase> {};

// The file holds megabits, so `"1000"` becomes 1000 × 1,000,000 = 1,000,000,000 bits.
TEST_P(LinkSpeed, ReadsMegabitsAsBits) {
    const auto& c = GetParam();
    TempDir root;
    std::filesystem::create_directories(root.path() / "eth0");
    if (c.file) {
        root.write("eth0/speed", *c.file);
    }
    EXPECT_EQ(link_speed(open_directory(root.path()).get(), "eth0"), c.speed);
}

// A trailing newline is optional. -1, 0 and text each give no speed. 99999999999999999 fits in 64
// bits as megabits, but times 10^6 it exceeds UINT64_MAX (about 1.8 × 10^19), so it also gives
// none.
INSTANTIATE_TEST_SUITE_P(Cases, LinkSpeed,
                         ::testing::Values(SpeedCase{"gigabit", "1000\n", 1'000'000'000},
                                           SpeedCase{"ten_gigabit", "10000", 10'000'000'000},
                                           SpeedCase{"unknown", "-1\n", std::nullopt},
                                           SpeedCase{"zero", "0\n", std::nullopt},
                                           SpeedCase{"letters", "fast\n", std::nullopt},
                                           SpeedCase{"overflowing", "99999999999999999",
                                                     std::nullopt},
                                           SpeedCase{"missing", std::nullopt, std::nullopt}));

// The `device` link's target is never created, yet the interface still counts as having a device;
// `veth0` has no such entry and does not.
TEST(PhysicalDevice, IsTheDeviceLink) {
    TempDir root;
    std::filesystem::create_directories(root.path() / "eth0");
    std::filesystem::create_directories(root.path() / "veth0");
    std::filesystem::create_directory_symlink("../../devices/pci0000:00",
                                              root.path() / "eth0/device");
    EXPECT_TRUE(fixed_interface_facts(open_directory(root.path() / "eth0").get()).device);
    EXPECT_FALSE(fixed_interface_facts(open_directory(root.path() / "veth0").get()).device);
}

// Expected kind and physical flag after the interface is listed again, given this index, name and
// absence.
struct RelistCase {
    std::string_view label;
    // The interface listed again after its directory changed, and whether one listing without it
    // came between.
    std::uint32_t index;
    std::string name;
    bool absent_between;
    InterfaceKind kind;
    bool physical;
    friend void PrintTo(const RelistCase& c, std::ostream* out) { *out << c.label; }
};

class InterfaceRelisted : public ::testing::TestWithParam<RelistCase> {};

// An Ethernet interface as the kernel's link messages tell it.
std::vector<ListedInterface> listed(std::uint32_t index, std::string name) {
    ListedInterface interface;
    interface.index = index;
    interface.name = std::move(name);
    interface.link_type = 1;
    return {interface};
}

// A wireless device interface 2 "eth0" at 1 Gbit/s is listed; then its directory, and that of
// "eth1", tell a plain Ethernet interface without device at 100 Mbit/s. What cannot change while
// an interface exists is kept for the same index and name only; the speed is always read again.
TEST_P(InterfaceRelisted, KeepsFixedFactsOfTheSameInterfaceOnly) {
    const auto& c = GetParam();
    TempDir root;
    root.write("eth0/uevent", "DEVTYPE=wlan\n");
    root.write("eth0/speed", "1000\n");
    std::filesystem::create_directory_symlink("../../devices/pci0000:00",
                                              root.path() / "eth0/device");
    // The same object is used for every listing below, so facts kept from the first `complete` can
    // carry over.
    InterfaceSysfs sysfs(root.path());
    auto first = listed(2, "eth0");
    sysfs.complete(first);
    ASSERT_EQ(first[0].kind, InterfaceKind::Ieee80211);
    ASSERT_TRUE(first[0].physical);
    ASSERT_EQ(first[0].transmit_speed, 1'000'000'000u);

    // After this, a fresh read would give a plain Ethernet interface with no device; only kept
    // facts can still say wireless and physical.
    std::filesystem::remove(root.path() / "eth0/device");
    for (const std::string name : {"eth0", "eth1"}) {
        root.write(name + "/uevent", "INTERFACE=" + name + "\n");
        root.write(name + "/speed", "100\n");
    }
    // An empty listing makes `eth0` absent once, which the `absent_once` case expects to discard
    // its kept facts.
    if (c.absent_between) {
        std::vector<ListedInterface> none;
        sysfs.complete(none);
    }
    auto again = listed(c.index, c.name);
    sysfs.complete(again);
    EXPECT_EQ(again[0].kind, c.kind);
    EXPECT_EQ(again[0].physical, c.physical);
    // Both directions take the single `speed` file, reread on every call: 100 megabits gives
    // 100,000,000.
    EXPECT_EQ(again[0].transmit_speed, 100'000'000u);
    EXPECT_EQ(again[0].receive_speed, 100'000'000u);
}

// Only the same index with the same name, and no listing in between without it, keeps `Ieee80211`
// and physical. A new index, a new name or one absence each read the changed directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceRelisted,
    ::testing::Values(RelistCase{"same_interface", 2, "eth0", false, InterfaceKind::Ieee80211,
                                 true},
                      RelistCase{"absent_once", 2, "eth0", true, InterfaceKind::Ethernet, false},
                      RelistCase{"other_index", 3, "eth0", false, InterfaceKind::Ethernet, false},
                      RelistCase{"renamed", 2, "eth1", false, InterfaceKind::Ethernet, false}));

// Arbitrary non-ASCII bytes are accepted; only empty, `.`, `..`, a slash or a NUL are refused.
TEST(EntryName, RefusesWhatCannotNameOneEntry) {
    EXPECT_TRUE(is_entry_name("eth0"));
    EXPECT_TRUE(is_entry_name("\xff\xfe"));
    for (const std::string_view name :
         {std::string_view(""), std::string_view("."), std::string_view(".."),
          std::string_view("a/b"), std::string_view("a\0b", 3)}) {
        EXPECT_FALSE(is_entry_name(name)) << name;
    }
}

// Two header lines, then a valid `lo`, an `eth0` whose first field is UINT64_MAX, a `bad0` with
// three fields, and a name made of two raw bytes.
constexpr std::string_view net_dev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n"
    "    lo:  1000      10    0    0    0     0          0         0  1000      10    0    0 "
    "   0     0       0          0\n"
    "  eth0: 18446744073709551615 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
    "  bad0: 1 2 3\n"
    "\xff\xfe: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n";

// Three entries survive: `bad0`, having too few fields, is dropped. The `eth0` counters are fields
// 1, 2, 3 and 9, 10, 11, so UINT64_MAX, 2, 3, 9, 10, 11 are kept while the other columns are
// ignored.
TEST(TrafficStatistics, ReadsTheCountersOfEveryInterface) {
    TempDir root;
    root.write("net/dev", std::string(net_dev));
    TrafficStatistics statistics(root.path());
    statistics.refresh();
    ASSERT_EQ(statistics.entries().size(), 3u);
    EXPECT_EQ(statistics.entries()[0].name, "lo");
    const auto* eth0 = statistics.find("eth0");
    ASSERT_NE(eth0, nullptr);
    EXPECT_EQ(eth0->counters, (TrafficCounters{UINT64_MAX, 2, 3, 9, 10, 11}));
    EXPECT_EQ(statistics.find("bad0"), nullptr);
    EXPECT_NE(statistics.find("\xff\xfe"), nullptr);
}

// With no `net/dev` under this root, `refresh` empties the entries rather than keeping the last
// ones parsed.
TEST(TrafficStatistics, RefreshDropsInterfacesThatWentAway) {
    TrafficStatistics statistics("/nonexistent");
    statistics.refresh_from(net_dev);
    // This line lists only `eth0`, so `lo` and the others from the first parse are removed.
    statistics.refresh_from("  eth0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
    ASSERT_EQ(statistics.entries().size(), 1u);
    EXPECT_EQ(statistics.find("lo"), nullptr);
    EXPECT_EQ(statistics.find("eth0")->counters, (TrafficCounters{1, 2, 3, 9, 10, 11}));
    statistics.refresh();
    EXPECT_TRUE(statistics.entries().empty());
    EXPECT_EQ(statistics.find("eth0"), nullptr);
}

} // namespace
} // namespace quarvel::agent::platform

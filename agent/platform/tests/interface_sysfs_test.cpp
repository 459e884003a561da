#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/platform/host_files.hpp"
#include "agent/platform/interface_sysfs.hpp"
#include "agent/platform/traffic_statistics.hpp"

namespace quarvel::agent::platform {
namespace {

struct KindCase {
    std::string_view label;
    // Files of the interface's directory: name, content ("" for a directory marker file).
    std::vector<std::pair<std::string, std::string>> files;
    std::uint16_t link_type;
    InterfaceKind kind;
    friend void PrintTo(const KindCase& c, std::ostream* out) { *out << c.label; }
};

class InterfaceKindOf : public ::testing::TestWithParam<KindCase> {};

TEST_P(InterfaceKindOf, ClassifiesTheInterface) {
    const auto& c = GetParam();
    TempDir root;
    std::filesystem::create_directories(root.path() / "eth0");
    for (const auto& [name, content] : c.files) {
        root.write("eth0/" + name, content);
    }
    EXPECT_EQ(interface_kind(open_directory(root.path() / "eth0").get(), c.link_type), c.kind);
}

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

struct SpeedCase {
    std::string_view label;
    std::optional<std::string> file;
    std::optional<std::uint64_t> speed;
    friend void PrintTo(const SpeedCase& c, std::ostream* out) { *out << c.label; }
};

class LinkSpeed : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(LinkSpeed, ReadsMegabitsAsBits) {
    const auto& c = GetParam();
    TempDir root;
    std::filesystem::create_directories(root.path() / "eth0");
    if (c.file) {
        root.write("eth0/speed", *c.file);
    }
    EXPECT_EQ(link_speed(open_directory(root.path() / "eth0").get()), c.speed);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkSpeed,
                         ::testing::Values(SpeedCase{"gigabit", "1000\n", 1'000'000'000},
                                           SpeedCase{"ten_gigabit", "10000", 10'000'000'000},
                                           SpeedCase{"unknown", "-1\n", std::nullopt},
                                           SpeedCase{"zero", "0\n", std::nullopt},
                                           SpeedCase{"letters", "fast\n", std::nullopt},
                                           SpeedCase{"overflowing", "99999999999999999",
                                                     std::nullopt},
                                           SpeedCase{"missing", std::nullopt, std::nullopt}));

TEST(PhysicalDevice, IsTheDeviceLink) {
    TempDir root;
    std::filesystem::create_directories(root.path() / "eth0");
    std::filesystem::create_directories(root.path() / "veth0");
    std::filesystem::create_directory_symlink("../../devices/pci0000:00",
                                              root.path() / "eth0/device");
    EXPECT_TRUE(is_physical_device(open_directory(root.path() / "eth0").get()));
    EXPECT_FALSE(is_physical_device(open_directory(root.path() / "veth0").get()));
}

TEST(EntryName, RefusesWhatCannotNameOneEntry) {
    EXPECT_TRUE(is_entry_name("eth0"));
    EXPECT_TRUE(is_entry_name("\xff\xfe"));
    for (const std::string_view name :
         {std::string_view(""), std::string_view("."), std::string_view(".."),
          std::string_view("a/b"), std::string_view("a\0b", 3)}) {
        EXPECT_FALSE(is_entry_name(name)) << name;
    }
}

constexpr std::string_view net_dev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n"
    "    lo:  1000      10    0    0    0     0          0         0  1000      10    0    0 "
    "   0     0       0          0\n"
    "  eth0: 18446744073709551615 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
    "  bad0: 1 2 3\n"
    "\xff\xfe: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n";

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

TEST(TrafficStatistics, RefreshDropsInterfacesThatWentAway) {
    TrafficStatistics statistics("/nonexistent");
    statistics.refresh_from(net_dev);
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

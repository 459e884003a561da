/*
 * Tests how one listed host interface becomes an InterfaceSample. The tests cover the type and
 * connector by kind and by bridge name, oper and admin status from state and flags, and speed.
 * They also cover copied fields, descr fallback, counters taken from a statistics entry or from
 * the lister's byte counts, statistics entry matching, and reading the received multicast file.
 * Each test starts from listed, changes a few fields, and checks the fields of the result from
 * sample_from_host, network_data or received_multicast.
 */
#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/network/interfaces/interface_sample.hpp"
#include "agent/platform/host_files.hpp"

namespace quarvel::agent::interfaces {
namespace {

using platform::InterfaceKind;
using platform::ListedInterface;
using platform::OperationalState;
namespace flags = platform::interface_flags;

// Every helper interface has index 2 and defaults to the Ethernet kind, and all other fields keep
// their defaults.
ListedInterface listed(std::string name, InterfaceKind kind = InterfaceKind::Ethernet) {
    ListedInterface out;
    out.index = 2;
    out.name = std::move(name);
    out.kind = kind;
    return out;
}

struct TypeCase {
    InterfaceKind kind;
    std::int32_t if_type;
    bool connector; // of a physical device of this kind
};

TEST(InterfaceKinds, MapToIanaTypesAndConnectors) {
    // Several kinds share type 1, including Unknown, CanBus and OtherHardware. CanBus still has a
    // connector while the other two do not, so the connector is decided by kind and not by type.
    const TypeCase cases[] = {
        {InterfaceKind::Unknown, 1, false},
        {InterfaceKind::Ethernet, 6, true},
        {InterfaceKind::TokenRing, 9, true},
        {InterfaceKind::Fddi, 15, true},
        {InterfaceKind::BasicIsdn, 20, true},
        {InterfaceKind::PrimaryIsdn, 21, true},
        {InterfaceKind::Ppp, 23, true},
        {InterfaceKind::SoftwareLoopback, 24, false},
        {InterfaceKind::Ethernet3Mbit, 26, true},
        {InterfaceKind::Slip, 28, true},
        {InterfaceKind::Atm, 37, true},
        {InterfaceKind::GenericModem, 48, true},
        {InterfaceKind::PropVirtual, 53, false},
        {InterfaceKind::FastEther, 62, true},
        {InterfaceKind::Isdn, 63, true},
        {InterfaceKind::FastEtherFx, 69, true},
        {InterfaceKind::Ieee80211, 71, false},
        {InterfaceKind::Adsl, 94, true},
        {InterfaceKind::RateAdaptiveDsl, 95, true},
        {InterfaceKind::SymmetricDsl, 96, true},
        {InterfaceKind::VeryHighSpeedDsl, 97, true},
        {InterfaceKind::IpOverAtm, 114, true},
        {InterfaceKind::GigabitEthernet, 117, true},
        {InterfaceKind::Tunnel, 131, false},
        {InterfaceKind::MultiRateSymmetricDsl, 143, true},
        {InterfaceKind::Ieee1394, 144, true},
        {InterfaceKind::Ieee80216WirelessMan, 237, false},
        {InterfaceKind::Bridge, 209, false},
        {InterfaceKind::CanBus, 1, true},
        {InterfaceKind::PropPointToPointWireless, 157, false},
        {InterfaceKind::OtherHardware, 1, false},
    };
    for (const auto& c : cases) {
        auto device = listed("eth0", c.kind);
        // Each kind is checked twice. As a physical device it follows the table's connector
        // column, and as a non-physical device it must have no connector whatever its kind.
        device.physical = true;
        // No statistics entry and a multicast count of 0, since only the type and connector are
        // checked.
        const auto sample = sample_from_host(device, nullptr, 0);
        EXPECT_EQ(sample.if_type, c.if_type) << int(c.kind);
        EXPECT_EQ(sample.connector_present, c.connector) << int(c.kind);
        device.physical = false;
        EXPECT_FALSE(sample_from_host(device, nullptr, 0).connector_present) << int(c.kind);
    }
}

struct NameTypeCase {
    std::string_view name;
    std::int32_t if_type;
};

TEST(InterfaceKinds, BridgeNamesAreBridgesWhateverTheirKind) {
    // Only a lowercase "bridge" followed by digits alone gets type 209. A bare "bridge", a
    // trailing letter, a capital B and "br0" keep Ethernet's 6.
    const NameTypeCase cases[] = {{"bridge0", 209}, {"bridge12", 209}, {"bridge", 6},
                                  {"bridge0a", 6},  {"Bridge0", 6},    {"br0", 6}};
    for (const auto& c : cases) {
        auto bridge = listed(std::string(c.name));
        bridge.physical = true;
        const auto sample = sample_from_host(bridge, nullptr, 0);
        EXPECT_EQ(sample.if_type, c.if_type) << c.name;
        // Even names that map to 209 keep a connector, unlike the Bridge kind's row above, so the
        // connector follows the kind and not the type derived from the name.
        EXPECT_TRUE(sample.connector_present) << c.name;
    }
}

struct StatusCase {
    std::string_view label;
    OperationalState state;
    std::uint32_t flags;
    std::int32_t oper_status;
    std::int32_t admin_status;
    friend void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.label; }
};

class InterfaceStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(InterfaceStatus, FollowsStateAndFlags) {
    const auto& c = GetParam();
    auto device = listed("eth0");
    device.oper_state = c.state;
    device.flags = c.flags;
    const auto sample = sample_from_host(device, nullptr, 0);
    EXPECT_EQ(sample.oper_status, c.oper_status);
    EXPECT_EQ(sample.admin_status, c.admin_status);
}

constexpr auto up_running = flags::up | flags::running;

// With a known state, oper status follows that state, and admin status is 1 with the up flag and 2
// without it, except that Testing gives 3 for both. With Unknown, oper is 1 only when up and
// running are both set, and 4 otherwise.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceStatus,
    ::testing::Values(
        StatusCase{"up", OperationalState::Up, up_running, 1, 1},
        StatusCase{"down", OperationalState::Down, 0, 2, 2},
        StatusCase{"admin_up_no_carrier", OperationalState::Down, flags::up, 2, 1},
        StatusCase{"not_present", OperationalState::NotPresent, 0, 6, 2},
        StatusCase{"lower_layer_down", OperationalState::LowerLayerDown, flags::up, 7, 1},
        StatusCase{"testing", OperationalState::Testing, flags::up, 3, 3},
        StatusCase{"dormant", OperationalState::Dormant, flags::up, 5, 1},
        // Loopback and virtual devices without a state of their own.
        StatusCase{"unknown_up_and_running", OperationalState::Unknown, up_running, 1, 1},
        StatusCase{"unknown_up_not_running", OperationalState::Unknown, flags::up, 4, 1},
        StatusCase{"unknown_running_not_up", OperationalState::Unknown, flags::running, 4, 2}));

struct SpeedCase {
    std::optional<std::uint64_t> transmit;
    std::optional<std::uint64_t> receive;
    std::uint64_t speed;
};

// The speed is the larger of the two directions, and a missing direction is ignored. So {0, 5}
// gives 5, and with both missing the speed is 0.
TEST(InterfaceSample, SpeedIsTheFasterReportedDirection) {
    const SpeedCase cases[] = {{std::nullopt, std::nullopt, 0},
                               {100'000'000, std::nullopt, 100'000'000},
                               {std::nullopt, 10, 10},
                               {0, 5, 5},
                               {1'000, 10'000, 10'000}};
    for (const auto& c : cases) {
        auto device = listed("eth0");
        device.transmit_speed = c.transmit;
        device.receive_speed = c.receive;
        EXPECT_EQ(sample_from_host(device, nullptr, 0).speed, c.speed);
    }
}

TEST(InterfaceSample, CopiesWhatTheListerReports) {
    auto device = listed("eth0");
    device.hardware_address = std::array<std::uint8_t, 6>{2, 0, 0, 0, 0, 1};
    device.mtu = 1500;
    device.flags = flags::promiscuous;
    device.description = "uplink";
    // The third argument becomes in_multicast, here 9.
    const auto sample = sample_from_host(device, nullptr, 9);
    EXPECT_EQ(sample.physical_address, (snmp::Bytes{2, 0, 0, 0, 0, 1}));
    EXPECT_EQ(sample.mtu, 1500u);
    EXPECT_TRUE(sample.promiscuous);
    EXPECT_EQ(sample.descr, "uplink");
    EXPECT_EQ(sample.in_multicast, 9u);

    // Without a hardware address, MTU or description, the address is empty, the MTU is 0 and descr
    // falls back to the name.
    const auto bare = sample_from_host(listed("eth1"), nullptr, 0);
    EXPECT_TRUE(bare.physical_address.empty());
    EXPECT_EQ(bare.mtu, 0u);
    EXPECT_FALSE(bare.promiscuous);
    EXPECT_EQ(bare.descr, "eth1");
}

TEST(InterfaceSample, DescrPrefersFriendlyNameThenDescription) {
    auto device = listed("eth0");
    // Empty strings count as absent: an empty friendly name is skipped in favour of the
    // description, and an empty description in favour of the name.
    device.friendly_name = "";
    device.description = "";
    EXPECT_EQ(sample_from_host(device, nullptr, 0).descr, "eth0");
    device.description = "uplink";
    EXPECT_EQ(sample_from_host(device, nullptr, 0).descr, "uplink");
    device.friendly_name = "Uplink port";
    EXPECT_EQ(sample_from_host(device, nullptr, 0).descr, "Uplink port");
}

TEST(InterfaceSample, CountersComeFromTheStatisticsEntryElseTheListersBytes) {
    auto device = listed("eth0");
    device.received_bytes = 100;
    device.transmitted_bytes = 200;
    // The six entry values land, in order, in in_octets, in_packets, in_errors, out_octets,
    // out_packets and out_errors.
    const platform::TrafficEntry entry{"eth0", {1, 2, 3, 4, 5, 6}};
    const auto with = sample_from_host(device, &entry, 0);
    EXPECT_EQ(std::tie(with.in_octets, with.in_packets, with.in_errors, with.out_octets,
                       with.out_packets, with.out_errors),
              std::make_tuple(1u, 2u, 3u, 4u, 5u, 6u));
    // Without an entry, only the octet counters come from the lister's received and transmitted
    // bytes, and packets and errors stay 0.
    const auto without = sample_from_host(device, nullptr, 0);
    EXPECT_EQ(std::tie(without.in_octets, without.in_packets, without.in_errors, without.out_octets,
                       without.out_packets, without.out_errors),
              std::make_tuple(100u, 0u, 0u, 200u, 0u, 0u));
    // With neither an entry nor byte counts, the counters are 0.
    EXPECT_EQ(sample_from_host(listed("eth0"), nullptr, 0).in_octets, 0u);
}

struct MatchCase {
    std::string_view label;
    std::string name;
    std::optional<std::string> friendly_name;
    std::optional<std::string> matched; // the entry's name
    friend void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.label; }
};

class NetworkData : public ::testing::TestWithParam<MatchCase> {};

TEST_P(NetworkData, FindsTheFirstMatchingEntry) {
    const auto& c = GetParam();
    platform::TrafficStatistics statistics("/nonexistent");
    // The table is filled from text rather than the nonexistent path. It holds three spellings of
    // eth0 that differ only in case, plus one friendly name.
    statistics.refresh_from("ETH0: 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                            "Eth0: 2 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                            "eth0: 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                            "Uplink: 4 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
    auto device = listed(c.name);
    device.friendly_name = c.friendly_name;
    const auto* entry = network_data(statistics, device);
    if (!c.matched) {
        EXPECT_EQ(entry, nullptr);
        return;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, *c.matched);
}

// An exact name wins over a friendly name. A case-insensitive match takes the first row in table
// order, so "eTh0" finds ETH0 rather than Eth0, and only ASCII letters are folded.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkData,
    ::testing::Values(MatchCase{"exact_name", "eth0", std::nullopt, "eth0"},
                      MatchCase{"exact_name_before_friendly", "eth0", "Uplink", "eth0"},
                      MatchCase{"exact_friendly_name", "wlan0", "Uplink", "Uplink"},
                      MatchCase{"name_ignoring_case_first_in_table", "eTh0", std::nullopt, "ETH0"},
                      MatchCase{"friendly_ignoring_case", "wlan0", "UPLINK", "Uplink"},
                      MatchCase{"none", "wlan0", std::nullopt, std::nullopt},
                      MatchCase{"non_ascii_case_is_not_folded", "\xC3\x89TH0", std::nullopt,
                                std::nullopt}));

// A table that was never refreshed, over a path that does not exist, has no entries, so nothing
// matches.
TEST(NetworkData, EmptyTableGivesNone) {
    const platform::TrafficStatistics statistics("/nonexistent");
    EXPECT_EQ(network_data(statistics, listed("eth0")), nullptr);
}

struct MulticastCase {
    std::string_view label;
    std::optional<std::string> file;
    std::uint64_t value;
    friend void PrintTo(const MulticastCase& c, std::ostream* out) { *out << c.label; }
};

class ReceivedMulticast : public ::testing::TestWithParam<MulticastCase> {};

TEST_P(ReceivedMulticast, ReadsOneDecimalCounter) {
    const auto& c = GetParam();
    TempDir root;
    if (c.file) {
        root.write("eth0/statistics/multicast", *c.file);
    }
    // In the missing case nothing is written, so the counter file does not exist and the result is
    // 0.
    EXPECT_EQ(received_multicast(platform::open_directory(root.path()).get(), "eth0"), c.value);
}

// Surrounding blanks are accepted, but the value must be a decimal that fits in 64 bits. The whole
// file may be at most 64 octets: 62 spaces, "7" and a newline pass, while one more space gives 0.
// Every rejected file reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivedMulticast,
    ::testing::Values(
        MulticastCase{"plain", "42\n", 42}, MulticastCase{"between_blanks", "  42 \t\n", 42},
        MulticastCase{"largest", "18446744073709551615\n", UINT64_MAX},
        MulticastCase{"overflowing", "18446744073709551616\n", 0},
        MulticastCase{"letters", "many\n", 0}, MulticastCase{"negative", "-1\n", 0},
        MulticastCase{"empty", "", 0}, MulticastCase{"64_octets", std::string(62, ' ') + "7\n", 7},
        MulticastCase{"65_octets", std::string(63, ' ') + "7\n", 0},
        MulticastCase{"not_utf8", "7\xff", 0}, MulticastCase{"missing", std::nullopt, 0}));

// Each name below, if resolved as a plain path from the eth0 directory, would reach a file holding
// 5. A result of 0 therefore shows that the name was refused rather than that the file was
// missing.
TEST(ReceivedMulticast, NamesThatLeaveTheDirectoryAreNotRead) {
    TempDir root;
    root.write("statistics/multicast", "5\n");
    root.write("eth0/statistics/multicast", "5\n");
    using namespace std::string_view_literals;
    // "\0"sv is a one-character view holding a NUL, which a C path would cut down to the empty
    // name.
    for (const auto name : {""sv, "."sv, ".."sv, "../eth0"sv, "\0"sv}) {
        EXPECT_EQ(received_multicast(platform::open_directory(root.path() / "eth0").get(), name),
                  0u)
            << name;
    }
}

} // namespace
} // namespace quarvel::agent::interfaces

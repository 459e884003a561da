/*
 * Tests the netlink interface dump parser and the interface lister built on it. Datagrams are
 * built with the libmnl helpers, addressed to one port and sequence, and fed to
 * InterfaceDump::parse: a link dump ended by a done message, then an address dump whose networks
 * are attached to the listed links. A table of refusal cases shows which faults in a datagram fail
 * the dump and with which error. The lister tests run against the real kernel, completing its
 * loopback entry from the real /sys or from fixture directories.
 */
#include <algorithm>
#include <arpa/inet.h>
#include <functional>
#include <linux/if.h>

#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/platform/interface_dump.hpp"
#include "agent/platform/interface_lister.hpp"
#include "netlink_messages.hpp"

namespace quarvel::agent::platform {
namespace {

using testing::Datagram;

// Every well-formed message here is addressed to this port and answers this sequence; refusal
// cases change one of them.
constexpr std::uint32_t port = 4242;
constexpr std::uint32_t sequence = 7;

std::expected<DumpStep, NetlinkError> parse(InterfaceDump& dump, const Datagram& datagram,
                                            std::uint32_t sender = 0) {
    const auto bytes = datagram.bytes();
    return dump.parse({.bytes = bytes, .sender_port = sender}, sequence);
}

// eth0 (index 2) with every attribute the parser reads.
void put_eth0(Datagram& datagram) {
    // Index 2, with flags that must come back unchanged.
    auto* link = datagram.link(sequence, port, 2, IFF_UP | IFF_RUNNING | IFF_PROMISC);
    mnl_attr_put_strz(link, IFLA_IFNAME, "eth0");
    mnl_attr_put_strz(link, IFLA_IFALIAS, "uplink");
    const std::uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01};
    mnl_attr_put(link, IFLA_ADDRESS, sizeof(mac), mac);
    mnl_attr_put_u32(link, IFLA_MTU, 9000);
    mnl_attr_put_u8(link, IFLA_OPERSTATE, IF_OPER_LOWERLAYERDOWN);
    rtnl_link_stats64 stats{};
    // A count above 2^32 shows the 64-bit counters are read whole.
    stats.rx_bytes = (1ULL << 32) + 5;
    stats.tx_bytes = 77;
    mnl_attr_put(link, IFLA_STATS64, sizeof(stats), &stats);
}

TEST(InterfaceDump, ReadsLinksAndTheirNetworksOfBothFamilies) {
    InterfaceDump dump(port);
    Datagram links;
    put_eth0(links);
    // The loopback carries only a name and an explicit link type; eth0's link type, not passed,
    // reads back as 1.
    auto* lo = links.link(sequence, port, 1, IFF_UP | IFF_LOOPBACK, 772);
    mnl_attr_put_strz(lo, IFLA_IFNAME, "lo");
    // Link messages without a done message ask for more; the done message ends the link stage.
    ASSERT_EQ(parse(dump, links), DumpStep::More);
    Datagram end_of_links;
    end_of_links.done(sequence, port);
    ASSERT_EQ(parse(dump, end_of_links), DumpStep::Done);

    Datagram addresses;
    // Point-to-point: IFA_ADDRESS is the peer, IFA_LOCAL the interface's own address.
    auto* v4 = addresses.address(sequence, port, AF_INET, 2, 24);
    // Only IFA_LOCAL is kept as the interface's own address, as the expected IPv4 network below
    // shows.
    mnl_attr_put_u32(v4, IFA_ADDRESS, htonl(0x0A000002));
    mnl_attr_put_u32(v4, IFA_LOCAL, htonl(0x0A000001));
    auto* v6 = addresses.address(sequence, port, AF_INET6, 2, 64, IFA_F_PERMANENT);
    const std::uint8_t v6_address[16] = {0xfe, 0x80, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    mnl_attr_put(v6, IFA_ADDRESS, sizeof(v6_address), v6_address);
    // IFA_FLAGS carries more flags than the header's field, and its value is the one kept.
    mnl_attr_put_u32(v6, IFA_FLAGS, IFA_F_PERMANENT | IFA_F_STABLE_PRIVACY);
    // An interface created after the link dump: dropped.
    auto* late = addresses.address(sequence, port, AF_INET, 9, 8);
    mnl_attr_put_u32(late, IFA_LOCAL, htonl(0x7F000001));
    addresses.done(sequence, port);
    ASSERT_EQ(parse(dump, addresses), DumpStep::Done);

    // take() consumes the dump; links come out in the order they were parsed, eth0 before lo.
    const auto listed = std::move(dump).take();
    ASSERT_EQ(listed.size(), 2u);
    const auto& eth0 = listed[0];
    EXPECT_EQ(eth0.index, 2u);
    EXPECT_EQ(eth0.name, "eth0");
    EXPECT_EQ(eth0.description, "uplink");
    EXPECT_EQ(eth0.link_type, 1);
    EXPECT_EQ(eth0.hardware_address, (std::array<std::uint8_t, 6>{2, 0, 0, 0, 0, 1}));
    EXPECT_EQ(eth0.mtu, 9000u);
    EXPECT_EQ(eth0.flags, unsigned(IFF_UP | IFF_RUNNING | IFF_PROMISC));
    EXPECT_EQ(eth0.oper_state, OperationalState::LowerLayerDown);
    EXPECT_EQ(eth0.received_bytes, (1ULL << 32) + 5);
    EXPECT_EQ(eth0.transmitted_bytes, 77u);
    EXPECT_EQ(eth0.ipv4, (std::vector<Ipv4Network>{{{10, 0, 0, 1}, 24}}));
    std::array<std::uint8_t, 16> expected_v6{};
    std::ranges::copy(v6_address, expected_v6.begin());
    EXPECT_EQ(eth0.ipv6, (std::vector<Ipv6Network>{
                             {expected_v6, 64, IFA_F_PERMANENT | IFA_F_STABLE_PRIVACY}}));

    const auto& loopback = listed[1];
    EXPECT_EQ(loopback.name, "lo");
    EXPECT_EQ(loopback.link_type, 772);
    // Attributes the loopback's message left out stay empty, and with no IFLA_OPERSTATE the state
    // is Unknown.
    EXPECT_FALSE(loopback.hardware_address);
    EXPECT_FALSE(loopback.mtu);
    EXPECT_FALSE(loopback.received_bytes);
    EXPECT_EQ(loopback.oper_state, OperationalState::Unknown);
}

// One datagram that must fail the dump: how to build it, the sender port to claim and the error
// expected; PrintTo puts the label in test output.
struct RefusalCase {
    std::string_view label;
    // Writes the datagram; returns the sender port to claim.
    std::function<std::vector<std::uint8_t>()> datagram;
    std::uint32_t sender = 0;
    NetlinkError error;
    friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.label; }
};

// A complete eth0 link message followed by whatever more appends.
std::vector<std::uint8_t> eth0_then(std::function<void(Datagram&)> more) {
    Datagram datagram;
    put_eth0(datagram);
    more(datagram);
    return datagram.bytes();
}

class InterfaceDumpRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(InterfaceDumpRefusal, FailsTheDump) {
    const auto& c = GetParam();
    InterfaceDump dump(port);
    const auto bytes = c.datagram();
    const auto step = dump.parse({.bytes = bytes, .sender_port = c.sender}, sequence);
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error(), c.error) << to_string(step.error());
}

// Each case breaks one thing in an otherwise valid datagram.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceDumpRefusal,
    ::testing::Values(
        RefusalCase{"not_from_the_kernel", [] { return eth0_then([](Datagram&) {}); }, 1234,
                    NetlinkError::ForeignSender},
        RefusalCase{"addressed_to_another_port",
                    [] {
                        Datagram datagram;
                        // Addressed to the next port, which is also refused as ForeignSender.
                        auto* link = datagram.link(sequence, port + 1, 3, 0);
                        mnl_attr_put_strz(link, IFLA_IFNAME, "x");
                        return datagram.bytes();
                    },
                    0, NetlinkError::ForeignSender},
        RefusalCase{"answer_to_another_request",
                    [] { return eth0_then([](Datagram& d) { d.done(sequence + 1, port); }); }, 0,
                    NetlinkError::WrongSequence},
        RefusalCase{"cut_inside_a_message",
                    [] {
                        // Losing the last 10 bytes cuts into eth0's attributes.
                        auto bytes = eth0_then([](Datagram&) {});
                        bytes.resize(bytes.size() - 10);
                        return bytes;
                    },
                    0, NetlinkError::Truncated},
        RefusalCase{"cut_inside_a_header",
                    [] {
                        // Losing 12 bytes leaves only part of the done message's header.
                        auto bytes = eth0_then([](Datagram& d) { d.done(sequence, port); });
                        bytes.resize(bytes.size() - 12);
                        return bytes;
                    },
                    0, NetlinkError::Truncated},
        RefusalCase{"length_beyond_2_gib",
                    [] {
                        auto bytes = eth0_then([](Datagram&) {});
                        // A message length far larger than the datagram is refused as truncated,
                        // not trusted.
                        reinterpret_cast<nlmsghdr*>(bytes.data())->nlmsg_len = 0xFFFE0028;
                        return bytes;
                    },
                    0, NetlinkError::Truncated},
        RefusalCase{"attribute_longer_than_its_message",
                    [] {
                        Datagram datagram;
                        auto* link = datagram.link(sequence, port, 3, 0);
                        mnl_attr_put_strz(link, IFLA_IFNAME, "x");
                        // The tail is taken before the put, so mtu points at the new IFLA_MTU
                        // attribute, whose length is then made to run past the message.
                        auto* mtu = static_cast<nlattr*>(mnl_nlmsg_get_payload_tail(link));
                        mnl_attr_put_u32(link, IFLA_MTU, 1500);
                        mtu->nla_len = 200;
                        return datagram.bytes();
                    },
                    0, NetlinkError::Malformed},
        RefusalCase{"link_without_a_name",
                    [] {
                        Datagram datagram;
                        auto* link = datagram.link(sequence, port, 3, 0);
                        // A link message with no IFLA_IFNAME is refused.
                        mnl_attr_put_u32(link, IFLA_MTU, 1500);
                        return datagram.bytes();
                    },
                    0, NetlinkError::Malformed},
        RefusalCase{"name_without_its_terminator",
                    [] {
                        Datagram datagram;
                        auto* link = datagram.link(sequence, port, 3, 0);
                        // Three bytes of name with no terminating zero.
                        mnl_attr_put(link, IFLA_IFNAME, 3, "eth");
                        return datagram.bytes();
                    },
                    0, NetlinkError::Malformed},
        RefusalCase{"link_header_cut_short",
                    [] {
                        Datagram datagram;
                        auto* header = datagram.message(RTM_NEWLINK, sequence, port);
                        // Only 4 bytes of extra header, shorter than the link header the parser
                        // needs.
                        mnl_nlmsg_put_extra_header(header, 4);
                        return datagram.bytes();
                    },
                    0, NetlinkError::Malformed},
        RefusalCase{"ipv4_address_of_the_wrong_size",
                    [] {
                        return eth0_then([](Datagram& d) {
                            auto* v4 = d.address(sequence, port, AF_INET, 2, 24);
                            // A 2-byte value where an IPv4 address needs 4.
                            mnl_attr_put_u16(v4, IFA_LOCAL, 1);
                        });
                    },
                    0, NetlinkError::Malformed},
        RefusalCase{"ipv4_prefix_beyond_32",
                    [] {
                        return eth0_then([](Datagram& d) {
                            // Prefix length 33 is longer than an IPv4 address.
                            auto* v4 = d.address(sequence, port, AF_INET, 2, 33);
                            mnl_attr_put_u32(v4, IFA_LOCAL, 1);
                        });
                    },
                    0, NetlinkError::Malformed},
        RefusalCase{"unexpected_message_type",
                    [] {
                        Datagram datagram;
                        // Route messages are no part of a link or address dump.
                        datagram.message(RTM_NEWROUTE, sequence, port);
                        return datagram.bytes();
                    },
                    0, NetlinkError::Malformed},
        RefusalCase{"kernel_error",
                    [] {
                        Datagram datagram;
                        auto* header = datagram.message(NLMSG_ERROR, sequence, port);
                        auto* error = static_cast<nlmsgerr*>(
                            mnl_nlmsg_put_extra_header(header, sizeof(nlmsgerr)));
                        // An error message from the kernel ends the dump with KernelError.
                        error->error = -EPERM;
                        return datagram.bytes();
                    },
                    0, NetlinkError::KernelError},
        RefusalCase{"tables_changed_during_the_dump",
                    [] {
                        Datagram datagram;
                        auto* link = datagram.link(sequence, port, 3, 0);
                        // NLM_F_DUMP_INTR marks a dump during which the kernel's tables changed,
                        // so its result is refused.
                        link->nlmsg_flags |= NLM_F_DUMP_INTR;
                        mnl_attr_put_strz(link, IFLA_IFNAME, "x");
                        return datagram.bytes();
                    },
                    0, NetlinkError::Interrupted}));

// The real kernel: every network namespace has its loopback interface.
TEST(InterfaceLister, ListsTheLoopbackOfThisNamespace) {
    // Uses the live kernel and /sys; the loopback is not physical and always has an MTU and
    // counters.
    const auto listed = InterfaceLister("/sys").list();
    ASSERT_TRUE(listed) << to_string(listed.error());
    const auto lo = std::ranges::find(*listed, std::string("lo"), &ListedInterface::name);
    ASSERT_NE(lo, listed->end());
    EXPECT_EQ(lo->kind, InterfaceKind::SoftwareLoopback);
    EXPECT_FALSE(lo->physical);
    EXPECT_TRUE(lo->mtu);
    EXPECT_TRUE(lo->received_bytes);
    if ((lo->flags & IFF_UP) != 0) {
        EXPECT_NE(std::ranges::find(lo->ipv4, Ipv4Network{{127, 0, 0, 1}, 8}), lo->ipv4.end());
    }
}

// A listing without networks makes no address dump; one without sysfs reads no directory, not
// even one that says the loopback is a wireless device with a speed.
TEST(InterfaceLister, ListsOnlyThePartsAskedFor) {
    TempDir root;
    root.write("class/net/lo/uevent", "DEVTYPE=wlan\n");
    root.write("class/net/lo/speed", "1000\n");
    const InterfaceLister lister(root.path());
    // With sysfs off, the kind comes from the netlink link type alone and no speed is read.
    const auto bare = lister.list({.addresses = false, .sysfs = false});
    ASSERT_TRUE(bare) << to_string(bare.error());
    const auto lo = std::ranges::find(*bare, std::string("lo"), &ListedInterface::name);
    ASSERT_NE(lo, bare->end());
    EXPECT_EQ(lo->kind, InterfaceKind::SoftwareLoopback);
    EXPECT_EQ(lo->transmit_speed, std::nullopt);
    EXPECT_TRUE(lo->ipv4.empty());
    EXPECT_TRUE(lo->ipv6.empty());
    EXPECT_TRUE(lo->received_bytes);
    const auto completed = lister.list({.addresses = false, .sysfs = true});
    ASSERT_TRUE(completed) << to_string(completed.error());
    const auto wireless = std::ranges::find(*completed, std::string("lo"), &ListedInterface::name);
    ASSERT_NE(wireless, completed->end());
    // With sysfs on, DEVTYPE=wlan in uevent makes it Ieee80211, and the speed file's 1000 becomes
    // 1'000'000'000, the file's figure times one million.
    EXPECT_EQ(wireless->kind, InterfaceKind::Ieee80211);
    EXPECT_EQ(wireless->transmit_speed, 1'000'000'000u);
}

// Files to write under a fixture sys root, and the kind, speed and physical flag the loopback
// should then show.
struct ListedLoopbackCase {
    std::string_view label;
    // Files under the sys root: name, content ("" for a directory marker file).
    std::vector<std::pair<std::string, std::string>> files;
    InterfaceKind kind;
    std::optional<std::uint64_t> speed;
    bool physical;
    friend void PrintTo(const ListedLoopbackCase& c, std::ostream* out) { *out << c.label; }
};

class ListedLoopback : public ::testing::TestWithParam<ListedLoopbackCase> {};

// The real kernel's loopback, completed from a fixture sys root.
TEST_P(ListedLoopback, TakesTheFactsOfItsDirectory) {
    const auto& c = GetParam();
    TempDir root;
    for (const auto& [name, content] : c.files) {
        root.write(name, content);
    }
    // As in sysfs, class/net/lo becomes a relative link to the device directory, made only when
    // the case wrote that directory.
    if (std::filesystem::exists(root.path() / "devices/virtual/net/lo")) {
        std::filesystem::create_directories(root.path() / "class/net");
        std::filesystem::create_directory_symlink("../../devices/virtual/net/lo",
                                                  root.path() / "class/net/lo");
    }
    const auto listed = InterfaceLister(root.path()).list();
    ASSERT_TRUE(listed) << to_string(listed.error());
    const auto lo = std::ranges::find(*listed, std::string("lo"), &ListedInterface::name);
    ASSERT_NE(lo, listed->end());
    EXPECT_EQ(lo->kind, c.kind);
    EXPECT_EQ(lo->transmit_speed, c.speed);
    // The one speed file sets both directions.
    EXPECT_EQ(lo->receive_speed, c.speed);
    EXPECT_EQ(lo->physical, c.physical);
}

// Without a directory the loopback keeps its netlink facts; uevent's DEVTYPE sets the kind, speed
// sets both speeds, and a device subdirectory makes it physical.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListedLoopback,
    ::testing::Values(
        ListedLoopbackCase{
            "no_directory", {}, InterfaceKind::SoftwareLoopback, std::nullopt, false},
        ListedLoopbackCase{"directory_without_speed_or_device",
                           {{"devices/virtual/net/lo/uevent", "INTERFACE=lo\n"}},
                           InterfaceKind::SoftwareLoopback,
                           std::nullopt,
                           false},
        ListedLoopbackCase{"every_file",
                           {{"devices/virtual/net/lo/uevent", "DEVTYPE=wlan\n"},
                            {"devices/virtual/net/lo/speed", "1000\n"},
                            {"devices/virtual/net/lo/device/vendor", "0x8086\n"}},
                           InterfaceKind::Ieee80211,
                           1'000'000'000,
                           true}));

} // namespace
} // namespace quarvel::agent::platform

#pragma once

// One network interface as the interface lister reports it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::agent::platform {

// The link types the lister tells apart.
enum class InterfaceKind : std::uint8_t {
    Unknown,
    Ethernet,
    TokenRing,
    Fddi,
    BasicIsdn,
    PrimaryIsdn,
    Ppp,
    SoftwareLoopback,
    Ethernet3Mbit,
    Slip,
    Atm,
    GenericModem,
    PropVirtual,
    FastEther,
    Isdn,
    FastEtherFx,
    Ieee80211,
    Adsl,
    RateAdaptiveDsl,
    SymmetricDsl,
    VeryHighSpeedDsl,
    IpOverAtm,
    GigabitEthernet,
    Tunnel,
    MultiRateSymmetricDsl,
    Ieee1394,
    Ieee80216WirelessMan,
    Bridge,
    CanBus,
    PropPointToPointWireless,
    OtherHardware,
};

// The kernel's operational state (RFC 2863 numbering shifted: IF_OPER_* in linux/if.h).
enum class OperationalState : std::uint8_t {
    Unknown,
    NotPresent,
    Down,
    LowerLayerDown,
    Testing,
    Dormant,
    Up,
};

// Interface flags (IFF_* in linux/if.h) that the providers read.
namespace interface_flags {
inline constexpr std::uint32_t up = 0x1;
inline constexpr std::uint32_t broadcast = 0x2;
inline constexpr std::uint32_t point_to_point = 0x10;
inline constexpr std::uint32_t running = 0x40;
inline constexpr std::uint32_t promiscuous = 0x100;
} // namespace interface_flags

struct Ipv4Network {
    std::array<std::uint8_t, 4> address{};
    std::uint8_t prefix_length = 0;

    friend bool operator==(const Ipv4Network&, const Ipv4Network&) = default;
};

struct Ipv6Network {
    std::array<std::uint8_t, 16> address{};
    std::uint8_t prefix_length = 0;
    // IFA_F_* flags of the address (tentative, deprecated, permanent, ...).
    std::uint32_t flags = 0;

    friend bool operator==(const Ipv6Network&, const Ipv6Network&) = default;
};

struct ListedInterface {
    std::uint32_t index = 0;
    // The kernel's name: octets, not necessarily UTF-8.
    std::string name;
    // Linux has no friendly names; kept for the providers' matching rules.
    std::optional<std::string> friendly_name;
    // The interface alias (`ip link set ... alias`), when set.
    std::optional<std::string> description;
    // The kernel's hardware type (ARPHRD_* in linux/if_arp.h), which `kind` classifies.
    std::uint16_t link_type = 0;
    InterfaceKind kind = InterfaceKind::Unknown;
    std::optional<std::array<std::uint8_t, 6>> hardware_address;
    std::optional<std::uint32_t> mtu;
    // Bits per second.
    std::optional<std::uint64_t> transmit_speed;
    std::optional<std::uint64_t> receive_speed;
    std::uint32_t flags = 0;
    OperationalState oper_state = OperationalState::Unknown;
    std::optional<std::uint64_t> received_bytes;
    std::optional<std::uint64_t> transmitted_bytes;
    std::vector<Ipv4Network> ipv4;
    std::vector<Ipv6Network> ipv6;
    // Backed by a device (not loopback, not a device the kernel lists as virtual).
    bool physical = false;

    friend bool operator==(const ListedInterface&, const ListedInterface&) = default;
};

// Whether the interface is operationally up. Loopback, tun/tap and many virtual devices have no
// operational state of their own: the kernel reports unknown, and such an interface that is up
// and running is up.
inline bool operationally_up(const ListedInterface& listed) {
    constexpr auto up_and_running = interface_flags::up | interface_flags::running;
    return listed.oper_state == OperationalState::Up ||
           (listed.oper_state == OperationalState::Unknown &&
            (listed.flags & up_and_running) == up_and_running);
}

} // namespace quarvel::agent::platform

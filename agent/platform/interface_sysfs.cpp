/*
 * Completes listed interfaces with facts from their sysfs directories. complete opens the net
 * class directory once and rebuilds the cache on each call: it moves a cached node whose name
 * still matches into the new map, and otherwise reads and stores fresh facts. The link speed is
 * read at every call.
 */
#include "agent/platform/interface_sysfs.hpp"

#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

#include "agent/platform/host_files.hpp"
#include "snmp/text.hpp"

namespace quarvel::agent::platform {
namespace {

// sysfs attribute files are at most a page: one octet more tells a longer file.
using AttributeBuffer = std::array<char, 4096 + 1>;

bool entry_exists(int directory, const char* name) {
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW makes a link such as `device` count as present whether or not its target
    // exists.
    return ::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool is_wireless(int directory) {
    AttributeBuffer buffer;
    if (auto text = read_file_at(directory, "uevent", buffer)) {
        while (!text->empty()) {
            if (snmp::trim_ascii(next_line(*text)) == "DEVTYPE=wlan") {
                return true;
            }
        }
    }
    // When uevent is unreadable or lacks DEVTYPE=wlan, the wireless and phy80211 entries decide.
    return entry_exists(directory, "wireless") || entry_exists(directory, "phy80211");
}

// The fixed facts of the interface `name`; nothing when it has no directory under `net_class`.
std::optional<FixedInterfaceFacts> read_fixed_facts(int net_class, const std::string& name) {
    // Refusing "/", "." and ".." keeps the look-up to one entry directly under net_class.
    if (!is_entry_name(name)) {
        return std::nullopt;
    }
    const auto directory = open_directory_at(net_class, name.c_str());
    if (!directory) {
        return std::nullopt;
    }
    return fixed_interface_facts(directory.get());
}

} // namespace

InterfaceKind kind_of_link_type(std::uint16_t link_type) {
    switch (link_type) {
    // Case values are ARPHRD_* numbers, for example 1 for ARPHRD_ETHER and 772 for
    // ARPHRD_LOOPBACK.
    case 1:
        return InterfaceKind::Ethernet;
    case 2:
        return InterfaceKind::Ethernet3Mbit;
    case 6:
        return InterfaceKind::TokenRing;
    case 19:
        return InterfaceKind::Atm;
    case 24:
        return InterfaceKind::Ieee1394;
    case 256:
        return InterfaceKind::Slip;
    case 271:
        return InterfaceKind::Isdn;
    case 280:
        return InterfaceKind::CanBus;
    case 512:
        return InterfaceKind::Ppp;
    case 768:
        return InterfaceKind::Tunnel;
    case 772:
        return InterfaceKind::SoftwareLoopback;
    case 774:
        return InterfaceKind::Fddi;
    case 801:
        return InterfaceKind::Ieee80211;
    default:
        return InterfaceKind::OtherHardware;
    }
}

FixedInterfaceFacts fixed_interface_facts(int directory) {
    return {.wireless = is_wireless(directory), .device = entry_exists(directory, "device")};
}

InterfaceKind interface_kind(const FixedInterfaceFacts& facts, std::uint16_t link_type) {
    return facts.wireless ? InterfaceKind::Ieee80211 : kind_of_link_type(link_type);
}

std::optional<std::uint64_t> link_speed(int net_class, const std::string& name) {
    if (!is_entry_name(name)) {
        return std::nullopt;
    }
    AttributeBuffer buffer;
    const auto text = read_file_at(net_class, (name + "/speed").c_str(), buffer);
    if (!text) {
        return std::nullopt;
    }
    const auto megabits = parse_decimal(snmp::trim_ascii(*text));
    // The limit keeps the multiplication from overflowing; 1000 Mbit/s becomes 1,000,000,000
    // bit/s.
    constexpr std::uint64_t max_megabits = UINT64_MAX / 1'000'000;
    if (!megabits || *megabits == 0 || *megabits > max_megabits) {
        return std::nullopt;
    }
    return *megabits * 1'000'000;
}

InterfaceSysfs::InterfaceSysfs(std::filesystem::path net_class)
    : net_class_(std::move(net_class)) {}

void InterfaceSysfs::complete(std::vector<ListedInterface>& interfaces) {
    // If this fails, the descriptor is invalid and every look-up under it fails, so each interface
    // falls back to its link-type kind.
    const auto net_class = open_directory(net_class_);
    std::unordered_map<std::uint32_t, Known> known;
    known.reserve(interfaces.size());
    for (auto& listed : interfaces) {
        std::optional<FixedInterfaceFacts> facts;
        // extract takes the node out of known_ so that it can move into the new map without
        // copying its name.
        if (auto node = known_.extract(listed.index);
            !node.empty() && node.mapped().name == listed.name) {
            facts = node.mapped().facts;
            known.insert(std::move(node));
        } else if ((facts = read_fixed_facts(net_class.get(), listed.name))) {
            known.try_emplace(listed.index, Known{.name = listed.name, .facts = *facts});
        }
        if (!facts) {
            // Without facts, the speeds and physical flag keep whatever values they already held.
            listed.kind = kind_of_link_type(listed.link_type);
            continue;
        }
        listed.kind = interface_kind(*facts, listed.link_type);
        listed.transmit_speed = listed.receive_speed = link_speed(net_class.get(), listed.name);
        // Loopback is never physical, even when it has a device link.
        listed.physical = listed.kind != InterfaceKind::SoftwareLoopback && facts->device;
    }
    known_ = std::move(known);
}

} // namespace quarvel::agent::platform

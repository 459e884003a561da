/*
 * Builds an InterfaceSample from one listed host interface, its traffic statistics entry and its
 * received multicast count. The interface kind maps to an IANAifType number and the operational
 * state to an ifOperStatus number, and description, speed, admin and oper status are chosen from
 * the listed record. network_data finds the statistics entry by progressively looser name
 * matching, and received_multicast reads a counter file relative to an open directory descriptor.
 * Counters come from the entry when one is found, else only octet counts from the listed record.
 */
#include "agent/network/interfaces/interface_sample.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "agent/platform/host_files.hpp"
#include "agent/platform/interface_sysfs.hpp"
#include "snmp/text.hpp"
#include "snmp/utf8.hpp"

namespace quarvel::agent::interfaces {
namespace {

using platform::InterfaceKind;
using platform::OperationalState;
namespace flags = platform::interface_flags;

// IANAifType bridge(209), used both for the Bridge kind and for names matching is_bridge_name.
constexpr std::int32_t bridge_type = 209;
// A longer multicast file cannot hold one counter.
constexpr std::size_t multicast_file_limit = 64;

// "bridge" followed by one or more ASCII digits.
bool is_bridge_name(std::string_view name) {
    constexpr std::string_view prefix = "bridge";
    // "bridge" alone is rejected; "bridge0" passes, while "bridgeX" and "bridge0a" fail the digit
    // check below.
    if (!name.starts_with(prefix) || name.size() == prefix.size()) {
        return false;
    }
    return std::ranges::all_of(name.substr(prefix.size()),
                               [](char c) { return c >= '0' && c <= '9'; });
}

bool has_connector(InterfaceKind kind) {
    // The listed virtual, wireless, tunnel, bridge and unknown kinds report no connector; every
    // other kind, Ethernet included, does, subject to the physical check in sample_from_host.
    switch (kind) {
    case InterfaceKind::Unknown:
    case InterfaceKind::SoftwareLoopback:
    case InterfaceKind::PropVirtual:
    case InterfaceKind::Ieee80211:
    case InterfaceKind::Tunnel:
    case InterfaceKind::Ieee80216WirelessMan:
    case InterfaceKind::Bridge:
    case InterfaceKind::PropPointToPointWireless:
    case InterfaceKind::OtherHardware:
        return false;
    default:
        return true;
    }
}

std::int32_t oper_status(const platform::ListedInterface& listed) {
    // The platform's up test overrides the state: an interface it deems up reports 1 even when
    // oper_state says otherwise.
    return platform::operationally_up(listed) ? 1 : oper_status_of(listed.oper_state);
}

std::string descr_of(const platform::ListedInterface& listed) {
    // Friendly name first, then description; absent or empty texts are skipped, and the interface
    // name is the last resort.
    for (const auto& text : {listed.friendly_name, listed.description}) {
        if (text && !text->empty()) {
            return *text;
        }
    }
    return listed.name;
}

} // namespace

std::int32_t if_type_of(InterfaceKind kind) {
    switch (kind) {
    case InterfaceKind::Unknown:
        return 1;
    case InterfaceKind::Ethernet:
        return 6;
    case InterfaceKind::TokenRing:
        return 9;
    case InterfaceKind::Fddi:
        return 15;
    case InterfaceKind::BasicIsdn:
        return 20;
    case InterfaceKind::PrimaryIsdn:
        return 21;
    case InterfaceKind::Ppp:
        return 23;
    case InterfaceKind::SoftwareLoopback:
        return 24;
    case InterfaceKind::Ethernet3Mbit:
        return 26;
    case InterfaceKind::Slip:
        return 28;
    case InterfaceKind::Atm:
        return 37;
    case InterfaceKind::GenericModem:
        return 48;
    case InterfaceKind::PropVirtual:
        return 53;
    case InterfaceKind::FastEther:
        return 62;
    case InterfaceKind::Isdn:
        return 63;
    case InterfaceKind::FastEtherFx:
        return 69;
    case InterfaceKind::Ieee80211:
        return 71;
    case InterfaceKind::Adsl:
        return 94;
    case InterfaceKind::RateAdaptiveDsl:
        return 95;
    case InterfaceKind::SymmetricDsl:
        return 96;
    case InterfaceKind::VeryHighSpeedDsl:
        return 97;
    case InterfaceKind::IpOverAtm:
        return 114;
    case InterfaceKind::GigabitEthernet:
        return 117;
    case InterfaceKind::Tunnel:
        return 131;
    case InterfaceKind::MultiRateSymmetricDsl:
        return 143;
    case InterfaceKind::Ieee1394:
        return 144;
    case InterfaceKind::Ieee80216WirelessMan:
        return 237;
    case InterfaceKind::Bridge:
        return bridge_type;
    case InterfaceKind::CanBus:
        // CanBus and OtherHardware share 1 with Unknown.
        return 1;
    case InterfaceKind::PropPointToPointWireless:
        return 157;
    case InterfaceKind::OtherHardware:
        return 1;
    }
    // Reached only for a value outside the listed enumerators.
    return 1;
}

std::int32_t oper_status_of(OperationalState state) {
    switch (state) {
    case OperationalState::Unknown:
        return 4;
    case OperationalState::NotPresent:
        return 6;
    case OperationalState::Down:
        return 2;
    case OperationalState::LowerLayerDown:
        return 7;
    case OperationalState::Testing:
        return 3;
    case OperationalState::Dormant:
        return 5;
    case OperationalState::Up:
        return 1;
    }
    // An out-of-range state maps to 4, as Unknown does.
    return 4;
}

const platform::TrafficEntry* network_data(const platform::TrafficStatistics& statistics,
                                           const platform::ListedInterface& listed) {
    // Exact lookups run before the linear scan, so an exact match on either name wins over a
    // case-insensitive one elsewhere in the table.
    if (const auto* exact = statistics.find(listed.name)) {
        return exact;
    }
    if (listed.friendly_name) {
        if (const auto* friendly = statistics.find(*listed.friendly_name)) {
            return friendly;
        }
    }
    const auto matches = [&](const platform::TrafficEntry& entry) {
        return snmp::equals_ignoring_ascii_case(entry.name, listed.name) ||
               (listed.friendly_name &&
                snmp::equals_ignoring_ascii_case(entry.name, *listed.friendly_name));
    };
    const auto& entries = statistics.entries();
    // The first entry in table order whose name matches either name ignoring ASCII case is taken.
    const auto found = std::ranges::find_if(entries, matches);
    return found == entries.end() ? nullptr : &*found;
}

std::uint64_t received_multicast(int net_class, std::string_view name) {
    // Names that is_entry_name rejects give 0 without any file being read.
    if (!platform::is_entry_name(name)) {
        return 0;
    }
    const auto path = std::string(name) + "/statistics/multicast";
    std::array<char, multicast_file_limit + 1> buffer;
    const auto text = platform::read_file_at(net_class, path.c_str(), buffer);
    // A failed read, or text that lossy UTF-8 conversion would change (so not valid UTF-8), counts
    // as no counter.
    if (!text || snmp::to_utf8_lossy(*text) != *text) {
        return 0;
    }
    // Surrounding ASCII whitespace is trimmed, so "1234\n" gives 1234; anything that does not
    // parse as decimal gives 0.
    return platform::parse_decimal(snmp::trim_ascii(*text)).value_or(0);
}

InterfaceSample sample_from_host(const platform::ListedInterface& listed,
                                 const platform::TrafficEntry* entry, std::uint64_t in_multicast) {
    InterfaceSample sample;
    sample.name = listed.name;
    sample.descr = descr_of(listed);
    // The higher of the two speeds, a missing one counting as 0; e.g. transmit 1000000000 and no
    // receive speed gives 1000000000.
    sample.speed = std::max(listed.transmit_speed.value_or(0), listed.receive_speed.value_or(0));
    sample.in_multicast = in_multicast;
    sample.if_index = listed.index;
    // The name pattern takes precedence over the kind: "bridge0" reported as Ethernet still gets
    // 209.
    sample.if_type = is_bridge_name(listed.name) ? bridge_type : if_type_of(listed.kind);
    sample.mtu = listed.mtu.value_or(0);
    sample.oper_status = oper_status(listed);
    sample.promiscuous = (listed.flags & flags::promiscuous) != 0;
    // Needs both a kind that has a connector and a physical interface.
    sample.connector_present = has_connector(listed.kind) && listed.physical;
    if (listed.hardware_address) {
        sample.physical_address.assign(listed.hardware_address->begin(),
                                       listed.hardware_address->end());
    }
    // The testing state forces admin status 3 whatever the flags say; otherwise the up flag gives
    // 1 and its absence 2.
    if (listed.oper_state == OperationalState::Testing) {
        sample.admin_status = 3;
    } else {
        sample.admin_status = (listed.flags & flags::up) != 0 ? 1 : 2;
    }
    // With an entry all six counters come from it. Without one only the listed record's octet
    // counts are used, and packets and errors stay 0.
    if (entry != nullptr) {
        const auto& counters = entry->counters;
        sample.in_octets = counters.received_bytes;
        sample.in_packets = counters.received_packets;
        sample.in_errors = counters.receive_errors;
        sample.out_octets = counters.transmitted_bytes;
        sample.out_packets = counters.transmitted_packets;
        sample.out_errors = counters.transmit_errors;
    } else {
        sample.in_octets = listed.received_bytes.value_or(0);
        sample.out_octets = listed.transmitted_bytes.value_or(0);
    }
    return sample;
}

} // namespace quarvel::agent::interfaces

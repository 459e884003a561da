#include "agent/platform/interface_sysfs.hpp"

#include <array>
#include <fcntl.h>
#include <sys/stat.h>

#include "agent/platform/host_files.hpp"

namespace quarvel::agent::platform {
namespace {

// sysfs attribute files are at most a page: one octet more tells a longer file.
using AttributeBuffer = std::array<char, 4096 + 1>;

bool entry_exists(int directory, const char* name) {
    struct stat status {};
    return ::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool is_wireless(int directory) {
    AttributeBuffer buffer;
    if (auto text = read_file_at(directory, "uevent", buffer)) {
        while (!text->empty()) {
            if (trim_ascii(next_line(*text)) == "DEVTYPE=wlan") {
                return true;
            }
        }
    }
    return entry_exists(directory, "wireless") || entry_exists(directory, "phy80211");
}

} // namespace

bool is_entry_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

InterfaceKind kind_of_link_type(std::uint16_t link_type) {
    switch (link_type) {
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

InterfaceKind interface_kind(int directory, std::uint16_t link_type) {
    return is_wireless(directory) ? InterfaceKind::Ieee80211 : kind_of_link_type(link_type);
}

std::optional<std::uint64_t> link_speed(int directory) {
    AttributeBuffer buffer;
    const auto text = read_file_at(directory, "speed", buffer);
    if (!text) {
        return std::nullopt;
    }
    const auto megabits = parse_decimal(trim_ascii(*text));
    constexpr std::uint64_t max_megabits = UINT64_MAX / 1'000'000;
    if (!megabits || *megabits == 0 || *megabits > max_megabits) {
        return std::nullopt;
    }
    return *megabits * 1'000'000;
}

bool is_physical_device(int directory) {
    return entry_exists(directory, "device");
}

} // namespace quarvel::agent::platform

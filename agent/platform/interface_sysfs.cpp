#include "agent/platform/interface_sysfs.hpp"

#include <system_error>

#include "agent/platform/host_files.hpp"

namespace quarvel::agent::platform {
namespace {

// sysfs attribute files are at most a page.
constexpr std::size_t attribute_limit = 4096;

bool entry_exists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

bool is_wireless(const std::filesystem::path& directory) {
    if (const auto uevent = read_host_file(directory / "uevent", attribute_limit)) {
        std::string_view text = *uevent;
        while (!text.empty()) {
            if (trim_ascii(next_line(text)) == "DEVTYPE=wlan") {
                return true;
            }
        }
    }
    return entry_exists(directory / "wireless") || entry_exists(directory / "phy80211");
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

InterfaceKind interface_kind(const std::filesystem::path& directory, std::uint16_t link_type) {
    return is_wireless(directory) ? InterfaceKind::Ieee80211 : kind_of_link_type(link_type);
}

std::optional<std::uint64_t> link_speed(const std::filesystem::path& directory) {
    const auto text = read_host_file(directory / "speed", attribute_limit);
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

bool is_physical_device(const std::filesystem::path& directory) {
    return entry_exists(directory / "device");
}

} // namespace quarvel::agent::platform

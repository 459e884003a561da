#pragma once

// What the interface lister reads from an interface's sysfs directory (/sys/class/net/<name>/):
// the facts the kernel's link messages do not carry. Directories are open descriptors
// (open_directory_at), so each file costs a look-up of its own relative path only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/platform/listed_interface.hpp"

namespace quarvel::agent::platform {

// The facts of an interface's directory that cannot change while the interface exists.
struct FixedInterfaceFacts {
    // "DEVTYPE=wlan" in uevent, or a `wireless` or `phy80211` entry.
    bool wireless = false;
    // A `device` link: the interface is backed by a device (loopback and virtual devices have
    // none).
    bool device = false;

    friend bool operator==(const FixedInterfaceFacts&, const FixedInterfaceFacts&) = default;
};

FixedInterfaceFacts fixed_interface_facts(int directory);

// IEEE 802.11 when the interface is wireless; otherwise the kind of the hardware type `link_type`.
InterfaceKind interface_kind(const FixedInterfaceFacts& facts, std::uint16_t link_type);

// The kind of a hardware type number (ARPHRD_*).
InterfaceKind kind_of_link_type(std::uint16_t link_type);

// The link speed in bits per second from the `speed` file (Mbit/s) of the interface `name` under
// `net_class`; nothing when it is unreadable, not a decimal number or not positive (the kernel
// writes -1 for unknown).
std::optional<std::uint64_t> link_speed(int net_class, const std::string& name);

// The sysfs facts of listed interfaces under one net class directory (/sys/class/net). The fixed
// facts are read once per interface index and name and kept while an interface of that index and
// name is listed; the link speed is read at every call.
class InterfaceSysfs {
public:
    explicit InterfaceSysfs(std::filesystem::path net_class);

    // Sets the kind, speeds and physical judgement of every interface. An interface without a
    // directory (a name that cannot be one, one gone since it was listed) has the facts of a
    // directory without files. The fixed facts of interfaces not among `interfaces` are dropped.
    void complete(std::vector<ListedInterface>& interfaces);

private:
    struct Known {
        std::string name;
        FixedInterfaceFacts facts;
    };

    std::filesystem::path net_class_;
    std::unordered_map<std::uint32_t, Known> known_; // by interface index
};

} // namespace quarvel::agent::platform

#pragma once

// What the interface lister reads from an interface's sysfs directory (/sys/class/net/<name>/):
// the facts the kernel's link messages do not carry. The directory is an open descriptor
// (open_directory_at), so each file costs a look-up of its own name only.

#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/platform/listed_interface.hpp"

namespace quarvel::agent::platform {

// Whether `name` can name a directory entry of its own: non-empty, no "/" or NUL, not "." or "..".
bool is_entry_name(std::string_view name);

// IEEE 802.11 when `directory` says the device is wireless ("DEVTYPE=wlan" in uevent, or a
// `wireless` or `phy80211` entry); otherwise the kind of the hardware type `link_type`.
InterfaceKind interface_kind(int directory, std::uint16_t link_type);

// The kind of a hardware type number (ARPHRD_*).
InterfaceKind kind_of_link_type(std::uint16_t link_type);

// The link speed in bits per second from the `speed` file (Mbit/s); nothing when it is
// unreadable, not a decimal number or not positive (the kernel writes -1 for unknown).
std::optional<std::uint64_t> link_speed(int directory);

// Whether the interface is backed by a device: its directory has a `device` link (loopback and
// virtual devices have none).
bool is_physical_device(int directory);

} // namespace quarvel::agent::platform

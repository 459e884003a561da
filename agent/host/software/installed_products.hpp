#pragma once

// The installed-software rows as read from the host's package database, and the order in which
// they are served.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent::software {

// hrSWInstalledType application, the type of every product.
inline constexpr std::int32_t installed_type_application = 4;

// One package as collected. The field order is the order of the first normalization sort.
struct InstalledProduct {
    // Names the package across scans: "dpkg:{package}:{architecture}", "rpm:{name}", or the
    // command's path, a colon and the name.
    std::string identity;
    std::string name;
    std::string version;
    std::int32_t type = installed_type_application;
    // A DateAndTime: 11 octets when the install time is known, else unknown_date().
    snmp::Bytes date;

    auto operator<=>(const InstalledProduct&) const = default;
};

// The DateAndTime of an unknown time: 00 00 01 01 00 00 00 00.
snmp::Bytes unknown_date();

// The 11-octet UTC DateAndTime of `seconds` since 1970-01-01T00:00:00 UTC; unknown_date() when
// the time is negative or its year is 0 or above 65535.
snmp::Bytes date_and_time(std::int64_t seconds);

// The served name: the name, a space and the version, or the name alone when the trimmed version
// is empty.
std::string label(const InstalledProduct& product);

// The installed packages of a dpkg status file (decoded UTF-8): one per paragraph whose Status
// ends with " installed" and whose Package is not empty.
std::vector<InstalledProduct> parse_dpkg_status(std::string_view text);

// The package of one line of `rpm -qa --qf '%{NAME}\t%{VERSION}-%{RELEASE}\t%{INSTALLTIME}\n'`;
// nothing when its name is empty.
std::optional<InstalledProduct> parse_rpm_line(std::string_view line);

// The package of one line of `apk info -v` or `pacman -Q`, `program` being the command that
// printed it; nothing when the line is blank.
std::optional<InstalledProduct> parse_package_line(std::string_view program, std::string_view line);

// The served order: one product per identity (the first in the field order), sorted by name
// without regard to ASCII case, then identity, then version. A row's index is its position from 1.
ManagedResult<std::vector<InstalledProduct>>
normalize_installed_products(std::vector<InstalledProduct> products);

} // namespace quarvel::agent::software

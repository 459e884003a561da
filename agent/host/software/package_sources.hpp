#pragma once

// Where the installed-software scan reads the host's package database.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/host/software/installed_products.hpp"

namespace quarvel::agent::software {

// The package sources in the order they are tried; the first that is a regular file is the
// scan's only source.
struct PackageSources {
    std::filesystem::path dpkg_status = "/var/lib/dpkg/status";
    std::vector<std::string> rpm_programs = {"/usr/bin/rpm", "/bin/rpm"};
    std::string apk_program = "/sbin/apk";
    std::string pacman_program = "/usr/bin/pacman";
};

// Reads the packages of the first source there is: the dpkg status file, else the output of rpm,
// apk or pacman, each command run under `time_limit`. No source gives no package. A source that
// cannot be read or run, or is longer than 64 MiB, fails the scan. Blocks its thread.
ManagedResult<std::vector<InstalledProduct>>
collect_installed_products(const PackageSources& sources, std::chrono::milliseconds time_limit);

} // namespace quarvel::agent::software

/*
 * Lists the host's installed packages from the first source present: the dpkg status file, parsed
 * whole, or else the line-by-line output of rpm, apk or pacman. Every file read and every
 * command's output is capped at `source_limit` and decoded to UTF-8 lossily before it is parsed.
 * Errors from reading or running a source are returned as they are. Lines that the parser rejects
 * are dropped.
 */
#include "agent/host/software/package_sources.hpp"

#include <array>
#include <initializer_list>
#include <span>
#include <system_error>

#include "agent/platform/bounded_read.hpp"
#include "agent/platform/child_process.hpp"
#include "agent/platform/host_files.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::software {

namespace {

// 64 MiB, the one cap shared by the dpkg file read and each command's output.
constexpr std::size_t source_limit = 64 * 1024 * 1024;

// Whether `path` is a regular file, following symbolic links.
bool is_file(const std::filesystem::path& path) {
    // Errors are ignored, so a path that cannot be checked counts as absent and the next source is
    // tried.
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

std::string lossy_text(const snmp::Bytes& bytes) {
    // Invalid octets become replacement characters instead of failing the scan.
    return snmp::to_utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The products of every line `program` printed, each line parsed by `parse`.
template <class Parse>
ManagedResult<std::vector<InstalledProduct>>
list_packages(const std::string& program, std::span<const std::string> arguments,
              std::chrono::milliseconds time_limit, Parse parse) {
    QUARVEL_TRY_ASSIGN(const auto output,
                       platform::run_command(program, arguments, time_limit, source_limit));
    const auto text = lossy_text(output);
    std::string_view rest = text;
    std::vector<InstalledProduct> products;
    while (!rest.empty()) {
        // `next_line` consumes a line from `rest`; a line whose parse gives an empty optional adds
        // no product.
        if (auto product = parse(platform::next_line(rest))) {
            products.push_back(std::move(*product));
        }
    }
    return products;
}

// The products of the "name version" or "name-version" lines of apk or pacman.
ManagedResult<std::vector<InstalledProduct>>
list_named_packages(const std::string& program, std::initializer_list<std::string> arguments,
                    std::chrono::milliseconds time_limit) {
    // The span views the initializer list's array, which lives until this full call returns;
    // `list_packages` runs wholly inside it.
    const std::span<const std::string> listed(arguments.begin(), arguments.size());
    // The parser is told which program printed the line, since apk and pacman lines differ.
    return list_packages(program, listed, time_limit, [&program](std::string_view line) {
        return parse_package_line(program, line);
    });
}

ManagedResult<std::vector<InstalledProduct>> read_dpkg_status(const std::filesystem::path& path) {
    QUARVEL_TRY_ASSIGN(const auto bytes, platform::read_file_bounded(path, source_limit));
    return parse_dpkg_status(lossy_text(bytes));
}

} // namespace

ManagedResult<std::vector<InstalledProduct>>
collect_installed_products(const PackageSources& sources, std::chrono::milliseconds time_limit) {
    if (is_file(sources.dpkg_status)) {
        return read_dpkg_status(sources.dpkg_status);
    }
    for (const auto& rpm : sources.rpm_programs) {
        // Only the first rpm path that is a file is used; a failing run there fails the scan
        // without trying the other paths.
        if (is_file(rpm)) {
            const std::array<std::string, 3> arguments = {
                "-qa", "--qf", "%{NAME}\\t%{VERSION}-%{RELEASE}\\t%{INSTALLTIME}\\n"};
            return list_packages(rpm, arguments, time_limit, parse_rpm_line);
        }
    }
    if (is_file(sources.apk_program)) {
        return list_named_packages(sources.apk_program, {"info", "-v"}, time_limit);
    }
    if (is_file(sources.pacman_program)) {
        return list_named_packages(sources.pacman_program, {"-Q"}, time_limit);
    }
    // With no source present the scan succeeds with an empty list.
    return std::vector<InstalledProduct>{};
}

} // namespace quarvel::agent::software

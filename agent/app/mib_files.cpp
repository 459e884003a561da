/*
 * Builds the agent's MIB registry and finds configured MIB files on disk. `compile_mibs` loads
 * MIB-2 and the built-in texts, registers the configured directories for searching, then looks up
 * each configured file through `find_mib_file` and loads it strictly. `find_mib_file` accepts the
 * entry as it stands, or searches each configured directory through `find_in_directory`. That
 * tries the exact name, then the name with each extension, then a case-insensitive scan of the
 * listing.
 */
#include "agent/app/mib_files.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "mib/builtin_texts.hpp"
#include "snmp/text.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::app {

namespace {

// Tried in this order when a name has no extension; the first that exists wins.
constexpr std::array<std::string_view, 4> mib_extensions{"mib", "MIB", "my", "txt"};

constexpr mib::ParseOptions strict_options{.strict = true, .map_types = 1, .depth = 2};

std::string entry_text(const std::filesystem::path& entry) {
    return snmp::to_utf8_lossy(entry.native());
}

bool regular_file(const std::filesystem::path& path) {
    std::error_code ignored;
    // An unreadable path counts as not a regular file; the error is dropped.
    return std::filesystem::is_regular_file(path, ignored);
}

// The first regular file in `directory` whose name, with or without its extension, is `name`.
std::optional<std::filesystem::path> find_in_listing(const std::filesystem::path& directory,
                                                     std::string_view name) {
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    // An unreadable directory gives no match rather than an error, so the search moves on to the
    // next directory.
    if (error) {
        return std::nullopt;
    }
    for (const auto& entry : entries) {
        std::error_code ignored;
        if (!entry.is_regular_file(ignored)) {
            continue;
        }
        const auto& file = entry.path();
        const auto file_name = file.filename().native();
        const auto stem = file.stem().native();
        // Skips names that lossy conversion would change, since such a name cannot be compared
        // with the UTF-8 `name`.
        if (snmp::to_utf8_lossy(file_name) != file_name) {
            continue;
        }
        // Either the full name or the stem may match, ignoring ASCII case, so "IF-MIB" finds
        // "if-mib.txt". The first match in the directory's iteration order is returned.
        if (snmp::equals_ignoring_ascii_case(file_name, name) ||
            snmp::equals_ignoring_ascii_case(stem, name)) {
            return file;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_in_directory(const std::filesystem::path& directory,
                                                       const std::filesystem::path& name) {
    auto candidate = directory / name;
    if (regular_file(candidate)) {
        return candidate;
    }
    // A name that already has an extension is not tried with another appended.
    if (!name.has_extension()) {
        for (const auto extension : mib_extensions) {
            auto with_extension = candidate;
            with_extension += ".";
            with_extension += extension;
            if (regular_file(with_extension)) {
                return with_extension;
            }
        }
    }
    // The listing scan comes last: it reads the whole directory, while the steps above cost one
    // lookup per candidate.
    return find_in_listing(directory, snmp::to_utf8_lossy(name.native()));
}

} // namespace

Result<mib::MibRegistry> compile_mibs(const config::AgentConfig& config) {
    mib::MibRegistry mibs;
    QUARVEL_TRY(mibs.load_mib2());
    for (const auto& text : mib::builtin_texts()) {
        // A built-in text whose module MIB-2 already provides is skipped, so no module is loaded
        // twice.
        if (mibs.module_id(text.module)) {
            continue;
        }
        QUARVEL_TRY(mibs.load_bytes(text.label, text.text, text.options()));
    }
    for (const auto& directory : config.mib_directories) {
        // Directories are compared in canonical form, so two spellings of one directory are added
        // once; a missing directory fails the whole build.
        QUARVEL_TRY_ASSIGN(auto canonical, mib::registry::normalize_existing_path(directory));
        auto& search = mibs.search_dirs();
        if (std::ranges::find(search, canonical) == search.end()) {
            search.push_back(std::move(canonical));
        }
    }
    for (const auto& entry : config.mib_files) {
        // The lookup uses the directories as configured, not their canonical forms.
        QUARVEL_TRY_ASSIGN(auto found, find_mib_file(entry, config.mib_directories));
        QUARVEL_TRY_ASSIGN(const auto canonical, mib::registry::normalize_existing_path(found));
        QUARVEL_TRY(mibs.load_path(canonical, strict_options));
    }
    return mibs;
}

Result<std::filesystem::path> find_mib_file(const std::filesystem::path& entry,
                                            const std::vector<std::filesystem::path>& directories) {
    // A relative entry is resolved against the working directory before any configured directory.
    if (regular_file(entry)) {
        return entry;
    }
    const auto name = entry.filename();
    // These names carry no file name to search for, so they are rejected at once.
    if (name.empty() || name == "." || name == "..") {
        return std::unexpected(
            Error::config(fmt::format("invalid MIB path {}", entry_text(entry))));
    }
    // Directories are searched in configuration order, and the first match wins.
    for (const auto& directory : directories) {
        if (auto found = find_in_directory(directory, name)) {
            return std::move(*found);
        }
    }
    return std::unexpected(
        Error::config(fmt::format("configured MIB was not found: {}", entry_text(entry))));
}

} // namespace quarvel::agent::app

// File-system side of the registry: reading MIB files, walking search directories.
#include "mib/registry.hpp"
#include "mib/registry_io.hpp"
#include "mib/text.hpp"
#include "snmp/utf8.hpp"
#include "support/whole_file.hpp"

namespace quarvel::mib::registry {
namespace {

// No MIB module comes near this; it keeps a device or a huge file from exhausting memory.
constexpr std::size_t max_file_size = 64u << 20;

bool is_hidden(const std::filesystem::path& name) {
    auto text = name.native();
    return text.starts_with('.') && snmp::is_valid_utf8(text);
}

} // namespace

// Passes a 64 MiB cap to support::read_whole_file; any failure it reports becomes MibError::io
// carrying the path, so callers see which file failed.
MibResult<std::string> read_mib_file(const std::filesystem::path& path) {
    auto bytes = support::read_whole_file(path, max_file_size);
    if (!bytes) {
        return std::unexpected(MibError::io(path, bytes.error()));
    }
    return std::move(*bytes);
}

std::string path_label(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

MibResult<std::filesystem::path> normalize_existing_path(const std::filesystem::path& path) {
    std::error_code error;
    // std::filesystem::canonical resolves symlinks and "." or ".." segments and fails when the
    // path does not exist; that failure is returned as MibError::io.
    auto canonical = std::filesystem::canonical(path, error);
    if (error) {
        return std::unexpected(MibError::io(path, error));
    }
    return canonical;
}

MibResult<void> collect_files(const std::filesystem::path& path,
                              std::vector<std::filesystem::path>& files) {
    std::error_code error;
    // A regular file given directly is collected as is, without the hidden-name check applied to
    // directory entries.
    if (std::filesystem::is_regular_file(path, error)) {
        files.push_back(path);
        return {};
    }
    std::filesystem::directory_iterator entries(path, error);
    if (error) {
        return std::unexpected(MibError::io(path, error));
    }
    // An error from increment is caught at the top of the next pass, or by the check after the
    // loop if the iterator has already reached the end.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) {
            return std::unexpected(MibError::io(path, error));
        }
        const auto& entry = *entries;
        // A name counts as hidden only if it starts with a dot and is valid UTF-8, so a
        // dot-prefixed name with other bytes is still walked.
        if (is_hidden(entry.path().filename())) {
            continue;
        }
        std::error_code type_error;
        // is_directory follows links, so the is_symlink test keeps the walk from descending into
        // linked directories. A type query that fails leaves the entry matching neither branch,
        // and it is skipped.
        if (entry.is_directory(type_error) && !entry.is_symlink(type_error)) {
            // Recursion appends to the same vector; the first nested failure ends the whole walk,
            // and files already collected stay in the vector.
            auto nested = collect_files(entry.path(), files);
            if (!nested) {
                return nested;
            }
        } else if (entry.is_regular_file(type_error)) {
            files.push_back(entry.path());
        }
    }
    if (error) {
        return std::unexpected(MibError::io(path, error));
    }
    return {};
}

} // namespace quarvel::mib::registry

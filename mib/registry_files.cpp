// File-system side of the registry: reading MIB files, walking search directories.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "mib/registry.hpp"
#include "mib/registry_io.hpp"
#include "mib/text.hpp"
#include "snmp/utf8.hpp"

namespace quarvel::mib::registry {
namespace {

// No MIB module comes near this; it keeps a device or a huge file from exhausting memory.
constexpr std::size_t max_file_size = 64u << 20;

bool is_hidden(const std::filesystem::path& name) {
    auto text = name.native();
    return text.starts_with('.') && snmp::is_valid_utf8(text);
}

} // namespace

MibResult<std::string> read_mib_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(MibError::io(path, std::error_code(errno, std::generic_category())));
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > max_file_size) {
            auto code = n < 0 ? std::error_code(errno, std::generic_category())
                              : std::make_error_code(std::errc::file_too_large);
            ::close(fd);
            return std::unexpected(MibError::io(path, code));
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::string path_label(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

MibResult<std::filesystem::path> normalize_existing_path(const std::filesystem::path& path) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    if (error) {
        return std::unexpected(MibError::io(path, error));
    }
    return canonical;
}

MibResult<void> collect_files(const std::filesystem::path& path,
                              std::vector<std::filesystem::path>& files) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
        files.push_back(path);
        return {};
    }
    std::filesystem::directory_iterator entries(path, error);
    if (error) {
        return std::unexpected(MibError::io(path, error));
    }
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) {
            return std::unexpected(MibError::io(path, error));
        }
        const auto& entry = *entries;
        if (is_hidden(entry.path().filename())) {
            continue;
        }
        std::error_code type_error;
        if (entry.is_directory(type_error) && !entry.is_symlink(type_error)) {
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

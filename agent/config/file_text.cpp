#include "agent/config/file_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "snmp/utf8.hpp"

namespace quarvel::agent::config {

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(Error::io(IoError::last_os_error()));
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            auto error = IoError::last_os_error();
            ::close(fd);
            return std::unexpected(Error::io(std::move(error)));
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!snmp::is_valid_utf8(text)) {
        return std::unexpected(
            Error::io(IoError::invalid_data("stream did not contain valid UTF-8")));
    }
    return text;
}

} // namespace quarvel::agent::config

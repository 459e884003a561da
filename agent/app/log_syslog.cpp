/*
 * Finds the local syslog daemon's Unix datagram socket and sends log records to it. `connect`
 * tries each candidate path with a fresh socket and keeps the first that connects. `send` sends
 * each record as one datagram and reports a failure on the error descriptor, without retrying.
 */
#include "agent/app/log_syslog.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace quarvel::agent::app::logging {

std::vector<std::filesystem::path> default_syslog_paths() {
    return {"/dev/log", "/var/run/syslog", "/var/run/log"};
}

std::expected<SyslogSink, std::error_code>
SyslogSink::connect(std::span<const std::filesystem::path> paths) {
    std::error_code last = std::make_error_code(std::errc::no_such_file_or_directory);
    for (const auto& path : paths) {
        // A fresh socket per path, so one that failed to connect is closed before the next try.
        platform::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!socket) {
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto& native = path.native();
        // `>=` leaves room for the terminating null the copy below includes.
        if (native.size() >= sizeof address.sun_path) {
            last = std::make_error_code(std::errc::filename_too_long);
            continue;
        }
        std::memcpy(address.sun_path, native.c_str(), native.size() + 1);
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            0) {
            return SyslogSink(std::move(socket));
        }
        // Only the last path's error survives, so an empty `paths` yields "no such file or
        // directory".
        last = std::error_code(errno, std::system_category());
    }
    return std::unexpected(last);
}

void SyslogSink::send(std::string_view datagram, Clock clock, int error_fd) const {
    // `MSG_NOSIGNAL` keeps a vanished daemon from raising SIGPIPE; the record is dropped, not
    // queued.
    if (::send(socket_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL) >= 0) {
        return;
    }
    // `errno` is taken before formatting, which could change it.
    const std::error_code error(errno, std::system_category());
    write_failure_line(error_fd, clock, fmt::format("cannot write syslog: {}", error.message()));
}

} // namespace quarvel::agent::app::logging

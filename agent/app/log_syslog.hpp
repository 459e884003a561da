#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "agent/app/log_line.hpp"
#include "agent/platform/unique_fd.hpp"

namespace quarvel::agent::app::logging {

// Where the local syslog daemon listens, tried in this order.
std::vector<std::filesystem::path> default_syslog_paths();

// An unbound Unix datagram socket connected to the syslog daemon.
class SyslogSink {
public:
    // Connects to the first of `paths` that accepts; fails with the error of the last attempt,
    // or at once when a socket cannot be created.
    static std::expected<SyslogSink, std::error_code>
    connect(std::span<const std::filesystem::path> paths);

    // Sends one datagram; on failure "cannot write syslog: {error}" goes to `error_fd`.
    void send(std::string_view datagram, Clock clock, int error_fd) const;

private:
    explicit SyslogSink(platform::UniqueFd socket) : socket_(std::move(socket)) {}

    platform::UniqueFd socket_;
};

} // namespace quarvel::agent::app::logging

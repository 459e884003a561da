#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <variant>
#include <vector>

#include "agent/app/log_file.hpp"
#include "agent/app/log_line.hpp"
#include "agent/app/log_syslog.hpp"
#include "agent/config/logging_config.hpp"
#include "agent/core/error.hpp"
#include "agent/core/log.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent::app::logging {

// What the logger takes from its surroundings; tests replace the clock, the standard-error
// descriptor and the syslog socket paths.
struct LoggerEnvironment {
    Clock clock = &std::chrono::system_clock::now;
    int error_fd = STDERR_FILENO;
    std::vector<std::filesystem::path> syslog_paths = default_syslog_paths();
};

struct StderrSink {};
using LogSink = std::variant<StderrSink, FileSink, SyslogSink>;

// Filters records by level and writes them, one at a time under one lock, to its sink: standard
// error, a size-rotated file or the syslog daemon.
class AgentLogger final : public log::Sink {
public:
    explicit AgentLogger(LoggerEnvironment environment = {})
        : environment_(std::move(environment)) {}

    // Builds the sink for `config` and replaces level, program name and sink. Nothing is opened
    // for a file sink; a syslog sink connects here.
    Result<void> configure(const config::LoggingConfig& config, std::string_view program_name);

    bool enabled(log::Level level) const override;
    void write(log::Level level, std::string_view target, std::string_view message) override;

private:
    Result<LogSink> build_sink(const config::LoggingConfig& config) const;

    LoggerEnvironment environment_;
    mutable support::Mutex mutex_;
    std::uint8_t level_ QUARVEL_GUARDED_BY(mutex_) = 0;
    std::string program_name_ QUARVEL_GUARDED_BY(mutex_);
    LogSink sink_ QUARVEL_GUARDED_BY(mutex_);
};

// Configures the process's one logger, installs it behind the facade (log.hpp) and sets the
// facade's maximum level to the configured level. A later call replaces the configuration.
Result<void> init_logging(const config::LoggingConfig& config, std::string_view program_name);

} // namespace quarvel::agent::app::logging

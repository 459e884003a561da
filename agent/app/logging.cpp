/*
 * Implements the agent's logger: a level filter and one sink chosen from the configuration, all
 * behind one mutex. `configure` builds the sink through `build_sink`, then swaps level, program
 * name and sink under the lock. `write` checks the level and formats the record for whichever sink
 * is held. `init_logging` keeps a single static logger, configures it and installs it as the
 * facade's sink.
 */
#include "agent/app/logging.hpp"

#include <memory>

#include "support/expected.hpp"

namespace quarvel::agent::app::logging {

Result<LogSink> AgentLogger::build_sink(const config::LoggingConfig& config) const {
    switch (config.destination.value()) {
    case config::LoggingDestination::Stderr:
        return StderrSink{};
    case config::LoggingDestination::File:
        if (!config.file_path) {
            return std::unexpected(Error::config("logging.filePath is required for file logging"));
        }
        return FileSink(*config.file_path, config.max_file_size_bytes, config.max_files);
    case config::LoggingDestination::Syslog:
        // Syslog leaves the switch so the connect below runs only for that destination.
        break;
    }
    auto syslog = SyslogSink::connect(environment_.syslog_paths);
    if (!syslog) {
        return std::unexpected(Error::io(IoError::os(syslog.error())));
    }
    return std::move(*syslog);
}

Result<void> AgentLogger::configure(const config::LoggingConfig& config,
                                    std::string_view program_name) {
    // The sink is built before the lock is taken, so a syslog connect does not block writers, and
    // a failure leaves the previous configuration in place.
    QUARVEL_TRY_ASSIGN(auto sink, build_sink(config));
    const support::MutexLock lock(mutex_);
    level_ = config.level.value();
    program_name_ = program_name;
    sink_ = std::move(sink);
    return {};
}

bool AgentLogger::enabled(log::Level level) const {
    const support::MutexLock lock(mutex_);
    // A `level_` of 0 means not configured: nothing passes. Otherwise a record passes when its
    // numeric level is at most `level_`.
    return level_ != 0 && static_cast<std::uint8_t>(level) <= level_;
}

void AgentLogger::write(log::Level level, std::string_view target, std::string_view message) {
    const support::MutexLock lock(mutex_);
    // Checked again under the lock, since `configure` may have changed the level since the
    // facade's check.
    if (level_ == 0 || static_cast<std::uint8_t>(level) > level_) {
        return;
    }
    // The time stamp is taken under the lock, so records reach the sink in time-stamp order.
    const auto now = timestamp(environment_.clock);
    const auto& env = environment_;
    if (const auto* file = std::get_if<FileSink>(&sink_)) {
        file->write(format_line(now, level, target, message), env.clock, env.error_fd);
    } else if (const auto* syslog = std::get_if<SyslogSink>(&sink_)) {
        syslog->send(syslog_datagram(now, program_name_, ::getpid(), level, target, message),
                     env.clock, env.error_fd);
    } else {
        (void)write_all(env.error_fd, format_line(now, level, target, message) + "\n");
    }
}

Result<void> init_logging(const config::LoggingConfig& config, std::string_view program_name) {
    // Built once on the first call; later calls reconfigure this same logger.
    static const auto logger = std::make_shared<AgentLogger>();
    QUARVEL_TRY(logger->configure(config, program_name));
    log::set_sink(logger);
    log::set_max_level(config.level.value());
    return {};
}

} // namespace quarvel::agent::app::logging

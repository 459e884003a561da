#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "agent/config/xml.hpp"
#include "agent/core/error.hpp"

namespace quarvel::agent::config {

// How much the agent logs: 0 off up to 5 trace.
class LoggingLevel {
public:
    enum Value : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

    constexpr LoggingLevel(Value value) : value_(value) {}
    // off, error, warn or warning, info, debug, trace in any letter case, blanks around allowed.
    static Result<LoggingLevel> parse(std::string_view text);

    constexpr Value value() const { return value_; }
    friend constexpr bool operator==(LoggingLevel, LoggingLevel) = default;

private:
    Value value_;
};

// Where the agent logs.
class LoggingDestination {
public:
    enum Value : std::uint8_t { Stderr = 0, File = 1, Syslog = 2 };

    constexpr LoggingDestination(Value value) : value_(value) {}
    // stderr or console, file, syslog in any letter case, blanks around allowed.
    static Result<LoggingDestination> parse(std::string_view text);

    constexpr Value value() const { return value_; }
    friend constexpr bool operator==(LoggingDestination, LoggingDestination) = default;

private:
    Value value_;
};

struct LoggingConfig {
    std::optional<std::filesystem::path> file_path;
    std::uint64_t max_file_size_bytes = 5242880;
    std::size_t max_files = 5;
    LoggingDestination destination = LoggingDestination::Stderr;
    LoggingLevel level = LoggingLevel::Info;

    // The command-line overrides: each one given replaces its field; nothing is checked here.
    struct Overrides {
        std::optional<LoggingLevel> level;
        std::optional<LoggingDestination> destination;
        std::optional<std::filesystem::path> file_path;
        std::optional<std::uint64_t> max_file_size_bytes;
        std::optional<std::size_t> max_files;
    };
    void apply_overrides(const Overrides& overrides);

    friend bool operator==(const LoggingConfig&, const LoggingConfig&) = default;
};

// Reads the logging.* attributes of `properties`; relative paths are resolved against the base
// directory, and a file destination without a path logs to agent.log there.
Result<LoggingConfig> parse_logging_config(const XmlElement& properties,
                                           const std::filesystem::path& base_directory);

} // namespace quarvel::agent::config

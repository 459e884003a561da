/*
 * Reads the logging settings from the properties element and merges command-line overrides into
 * them. Level and destination words are trimmed, lower-cased and looked up in shared tables, while
 * the file path and size limits come from reader helpers. parse_logging_config starts from the
 * struct defaults, so any attribute left out keeps its default. apply_overrides then replaces only
 * the fields that an override supplies.
 */
#include "agent/config/logging_config.hpp"

#include <fmt/format.h>

#include "agent/config/readers.hpp"
#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::config {
namespace {

// Pairs an accepted spelling with a value of T's enum; several spellings may share one value, as
// warn and warning do.
template <typename T>
struct Name {
    std::string_view text;
    typename T::Value value;
};

constexpr Name<LoggingLevel> level_names[] = {
    {"off", LoggingLevel::Off},      {"error", LoggingLevel::Error}, {"warn", LoggingLevel::Warn},
    {"warning", LoggingLevel::Warn}, {"info", LoggingLevel::Info},   {"debug", LoggingLevel::Debug},
    {"trace", LoggingLevel::Trace}};
constexpr Name<LoggingDestination> destination_names[] = {{"stderr", LoggingDestination::Stderr},
                                                          {"console", LoggingDestination::Stderr},
                                                          {"file", LoggingDestination::File},
                                                          {"syslog", LoggingDestination::Syslog}};

template <typename T, std::size_t N>
Result<T> parse_name(std::string_view text, const Name<T> (&names)[N], std::string_view failure) {
    // For example, " WARNING " becomes warning and maps to Warn.
    auto word = snmp::lower_ascii(snmp::trim_unicode(text));
    for (const auto& name : names) {
        if (name.text == word) {
            return T(name.value);
        }
    }
    return std::unexpected(error::Error::config(fmt::format("{}, received {}", failure, word)));
}

} // namespace

Result<LoggingLevel> LoggingLevel::parse(std::string_view text) {
    return parse_name(text, level_names,
                      "logging.level must be off, error, warn, info, debug, or trace");
}

Result<LoggingDestination> LoggingDestination::parse(std::string_view text) {
    return parse_name(text, destination_names,
                      "logging.destination must be stderr, file, or syslog");
}

void LoggingConfig::apply_overrides(const Overrides& overrides) {
    level = overrides.level.value_or(level);
    destination = overrides.destination.value_or(destination);
    // An override can only set a path, never clear one; an absent override keeps any configured
    // path.
    if (overrides.file_path) {
        file_path = overrides.file_path;
    }
    max_file_size_bytes = overrides.max_file_size_bytes.value_or(max_file_size_bytes);
    max_files = overrides.max_files.value_or(max_files);
}

Result<LoggingConfig> parse_logging_config(const XmlElement& properties,
                                           const std::filesystem::path& base_directory) {
    LoggingConfig config;
    if (auto text = properties.attribute("logging.level")) {
        QUARVEL_TRY_ASSIGN(config.level, LoggingLevel::parse(*text));
    }
    // The destination is read before the path because the default path depends on it.
    if (auto text = properties.attribute("logging.destination")) {
        QUARVEL_TRY_ASSIGN(config.destination, LoggingDestination::parse(*text));
    }
    if (auto path = property(properties, "logging.filePath")) {
        config.file_path = resolve_child_path(base_directory, *path);
    } else if (config.destination == LoggingDestination::File) {
        // Only the file destination gets a default path; other destinations leave file_path empty
        // unless it is configured.
        config.file_path = base_directory / "agent.log";
    }
    QUARVEL_TRY_ASSIGN(
        config.max_file_size_bytes,
        parse_bounded_usize(properties, "logging.maxFileSizeBytes", 5242880, 1024, 1099511627776));
    QUARVEL_TRY_ASSIGN(config.max_files,
                       parse_bounded_usize(properties, "logging.maxFiles", 5, 1, 100));
    return config;
}

} // namespace quarvel::agent::config

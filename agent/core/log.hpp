#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

// The process-wide logging facade: every part of the agent logs through it with a level and a
// target. A record above the facade's maximum level is dropped before its message is formatted;
// the others go to the installed sink (the agent's logger, or a test's capture), which filters
// them again and writes them. Until a sink is installed nothing is logged.
namespace quarvel::agent::log {

// Record levels, numbered like the configured logging levels (0 there is off).
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The level names as they appear in log lines: "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// Targets of the agent's records.
inline constexpr std::string_view target_agent = "quarvel_snmp_agent";
inline constexpr std::string_view target_runtime = "quarvel_snmp_agent::runtime";
inline constexpr std::string_view target_packet = "quarvel_snmp_agent::packet";
inline constexpr std::string_view target_startup = "quarvel_snmp_agent::startup";
inline constexpr std::string_view target_managed_object = "quarvel_snmp_agent::managed_object";

// Where records go.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool enabled(Level level) const = 0;
    virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs the process-wide sink and opens the facade to every level (nullptr removes it and
// closes the facade); the agent's logger then narrows the maximum level to its configuration.
void set_sink(std::shared_ptr<Sink> sink);

// The process-wide sink, or nullptr; a record is built only when it is enabled for the level.
std::shared_ptr<Sink> sink_for(Level level);

namespace detail {
inline std::atomic<std::uint8_t> max_level{0};
} // namespace detail

// The facade's maximum level: 0 (off) to 5 (trace).
inline std::uint8_t max_level() {
    return detail::max_level.load(std::memory_order_relaxed);
}
void set_max_level(std::uint8_t level);

// True when a record of `level` would be written: the facade's maximum level lets it through
// and the installed sink accepts it. Guard costly message arguments with it.
bool enabled(Level level);

template <typename... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format,
            Args&&... args) {
    if (static_cast<std::uint8_t>(level) > max_level()) {
        return;
    }
    if (const auto sink = sink_for(level)) {
        sink->write(level, target, fmt::format(format, std::forward<Args>(args)...));
    }
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    record(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    record(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    record(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    record(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    record(Level::Trace, target, format, std::forward<Args>(args)...);
}

} // namespace quarvel::agent::log

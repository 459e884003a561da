#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "agent/config/logging_config.hpp"

namespace quarvel::agent::app {

inline constexpr std::string_view product_name = "Quarvel Free SNMP Agent";
inline constexpr std::string_view product_version = "1.0.0";
inline constexpr std::string_view program_name = "quarvel-snmp-agent";

// The parsed command line. The paths hold the arguments' bytes unchanged.
struct Options {
    std::filesystem::path config_path{"SnmpAgent.xml"};
    bool check_config = false;
    config::LoggingConfig::Overrides logging;
};

// How the command line ends the program before anything else runs: help, version, a
// command-line error or the refused --service option.
struct CommandLineExit {
    std::string standard_output;
    std::string standard_error;
    int status = 0;
};

// The usage text, every line ended by a line feed.
std::string usage_text();

// Walks the arguments (the program's own path left out) once, left to right; the first error
// ends the walk.
std::expected<Options, CommandLineExit> parse_command_line(std::span<const std::string> arguments);

} // namespace quarvel::agent::app

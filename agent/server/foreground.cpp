/*
 * Loads the agent configuration, then either reports it valid and stops when only a check was
 * asked for, or applies the logging overrides, gives a file destination a default path beside the
 * configuration, starts logging and hands the configuration to run_agent.
 */
#include "agent/server/foreground.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "agent/config/readers.hpp"
#include "agent/platform/utf8.hpp"
#include "agent/server/logging.hpp"

namespace quarvel::agent {

std::filesystem::path default_log_file(const std::filesystem::path& config_path) {
    // For example "/etc/quarvel/agent.conf" puts the log in "/etc/quarvel", while a path with no
    // relative part, such as "/", falls back to the current directory.
    const auto base =
        config_path.has_relative_path() ? config_path.parent_path() : std::filesystem::path(".");
    return config::resolve_child_path(base, "agent.log");
}

Result<void> run_foreground(runtime::Runtime& runtime, Options options) {
    auto config = config::AgentConfig::from_file(options.config_path);
    if (!config) {
        return std::unexpected(std::move(config.error()));
    }
    if (options.check_config) {
        fmt::print("Configuration is valid: {}\n",
                   platform::to_utf8_lossy(options.config_path.native()));
        // Flushed so the message is written before the early return.
        std::fflush(stdout);
        return {};
    }
    auto& logging = config->logging;
    logging.apply_overrides(options.logging);
    // The overrides are applied first, so only a file destination still lacking a path after them
    // gets the default.
    if (logging.destination == config::LoggingDestination::File && !logging.file_path) {
        logging.file_path = default_log_file(options.config_path);
    }
    if (auto started = logging::init_logging(logging, program_name); !started) {
        return started;
    }
    return run_agent(runtime, std::move(*config), options);
}

Result<void> run_agent(runtime::Runtime&, config::AgentConfig, const Options&) {
    return {};
}

} // namespace quarvel::agent

#pragma once

#include <filesystem>

#include "agent/app/command_line.hpp"
#include "agent/config/agent_config.hpp"
#include "agent/core/error.hpp"
#include "agent/runtime/runtime.hpp"

namespace quarvel::agent::app {

// The log file used when the file destination is chosen without a path: "agent.log" beside the
// configuration path as typed ("." when the path has no parent directory).
std::filesystem::path default_log_file(const std::filesystem::path& config_path);

// Loads the configuration, answers --check-config, starts logging with the command-line
// overrides applied, then runs the agent on `runtime` until it stops.
Result<void> run_foreground(runtime::Runtime& runtime, Options options);

// Assembles, binds and serves the agent until a stop signal, then shuts it down. This is where
// agent assembly and serving plug into the foreground sequence; until they exist the sequence
// ends here once logging runs.
Result<void> run_agent(runtime::Runtime& runtime, config::AgentConfig config,
                       const Options& options);

} // namespace quarvel::agent::app

#pragma once

// The MIB modules the agent compiles at start: its built-in texts, then the configured MIB files,
// their imports found in the configured MIB directories.

#include <filesystem>
#include <vector>

#include "agent/config/agent_config.hpp"
#include "agent/core/error.hpp"
#include "mib/registry.hpp"

namespace quarvel::agent::app {

// The registry of the built-in texts and of the configured MIB files and directories.
Result<mib::MibRegistry> compile_mibs(const config::AgentConfig& config);

// The file a configured `mib` entry names: the entry itself when it is a regular file, else a
// candidate in the configured MIB directories.
Result<std::filesystem::path> find_mib_file(const std::filesystem::path& entry,
                                            const std::vector<std::filesystem::path>& directories);

} // namespace quarvel::agent::app

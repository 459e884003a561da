#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "agent/core/managed_object_error.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent::platform {

// Standard error is read and discarded, but a command may write at most this much there.
inline constexpr std::size_t stderr_limit = 65536;

struct ExtensionCommandOutput {
    // Everything the command wrote to standard output (`stdout` is a macro in C++).
    snmp::Bytes stdout_bytes;
    std::int32_t exit_code = 0;
};

// Runs a system utility (no shell; a name without "/" is searched in PATH) with standard input
// from /dev/null, LC_ALL and LANG set to "C", under a time limit and output limits. Any failure,
// including a wait status other than 0, is ResourceUnavailable. Blocks its thread.
ManagedResult<snmp::Bytes> run_command(const std::string& program,
                                       std::span<const std::string> arguments,
                                       std::chrono::milliseconds time_limit,
                                       std::size_t output_limit);

// Runs an extension command in `working_directory` (empty: the agent's own) with `input` on its
// standard input. The exit code is part of the result; a start failure, an output over its limit, a
// failed read or wait, the time limit and `stop_fd` becoming readable (the agent stops; -1: no such
// descriptor) give ResourceUnavailable, the command's process group killed. Blocks its thread.
ManagedResult<ExtensionCommandOutput>
run_extension_command(const std::string& program, std::span<const std::string> arguments,
                      const std::filesystem::path& working_directory,
                      std::span<const std::uint8_t> input, std::chrono::milliseconds time_limit,
                      std::size_t output_limit, int stop_fd = -1);

// The exit code of a wait status: the code of a normal exit, 128 plus the signal number of a
// process ended by a signal, -1 otherwise.
std::int32_t exit_result(std::uint32_t status);

} // namespace quarvel::agent::platform

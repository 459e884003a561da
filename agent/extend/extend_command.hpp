#pragma once

// What a row runs and what its run leaves: the program and arguments of a row, the output parsed
// from a command's standard output, and when a cached output has expired.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/extend/extend_state.hpp"

namespace quarvel::agent::extend {

inline constexpr std::size_t max_line_bytes = 255;
inline constexpr std::size_t max_lines = 1024;
inline constexpr std::size_t max_full_bytes = 255;

struct CommandInvocation {
    std::string program;
    std::vector<std::string> arguments;

    friend bool operator==(const CommandInvocation&, const CommandInvocation&) = default;
};

// Shell rows: /bin/sh -c with the command, a blank and the args (the command alone when the args
// are blank). Exec rows: the command with the args split into words by shell-like quoting;
// InvalidValue for an unfinished quote or escape.
ManagedResult<CommandInvocation> command_invocation(const ExtendRow& row);

// The output of a run that wrote `stdout_bytes` and ended with `result`, finished at `now`.
ExtendOutput output_from_stdout(std::span<const std::uint8_t> stdout_bytes, std::int32_t result,
                                std::uint64_t generation, Clock::time_point now);

// A run that failed (not started, killed at its time limit or output limit): no output, result
// -1, cached like any other run.
ExtendOutput failed_run_output(std::uint64_t generation, Clock::time_point now);

// Whether a read at `now` must run the row again: never for run-on-set rows; always with a cache
// time of 0 or less or before the first run; otherwise once the cache time has passed.
bool output_cache_expired(const ExtendRow& row, Clock::time_point now);

// Whether the row runs now: it is active with a command, and either `force` (a run-command
// trigger) and run-on-set, or not `force` and its output has expired.
bool needs_run(const ExtendRow& row, bool force, Clock::time_point now);

} // namespace quarvel::agent::extend

#pragma once

// The running-software rows as collected from the host's process table.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/platform/process_table.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent::software {

// hrSWRunType values.
inline constexpr std::int32_t run_type_operating_system = 2;
inline constexpr std::int32_t run_type_device_driver = 3;
inline constexpr std::int32_t run_type_application = 4;

// hrSWRunParameters serves the parameters cut to this many octets.
inline constexpr std::size_t parameters_limit = 128;

// One process as collected; texts are decoded UTF-8, not yet cut.
struct ProcessSample {
    std::string name;
    std::string path;
    std::string parameters;
    // Hundredths of a second of user plus system time.
    std::uint64_t cpu_time = 0;
    // Resident memory in octets.
    std::uint64_t memory = 0;
    std::int32_t pid = 0;
    std::int32_t run_type = run_type_application;
    std::int32_t run_status = 0;
};

// The hrSWRunStatus of a process state letter: running (1), runnable (2), notRunnable (3) or
// invalid (4).
std::int32_t run_status(char state);

// The clock-tick rate from the output of `getconf CLK_TCK`: its trimmed decimal number, or 100
// when the command failed or printed anything else, or 0.
std::uint64_t clock_tick_rate(const std::optional<snmp::Bytes>& output);

// (ticks) x 100 / `rate`, rounded down; nothing on overflow or an unknown time.
std::optional<std::uint64_t> cpu_hundredths(std::optional<std::uint64_t> ticks, std::uint64_t rate);

// The process table the samples are collected from under `root`: with the argument lists when
// `include_parameters`, read past a long program name far enough to serve the parameters.
platform::ProcessTable running_process_table(std::filesystem::path root, bool include_parameters);

// Refreshes `table` and turns every process with an id of at least 1 into a sample, sorted by
// process id. When `include_parameters`, the parameters are the arguments after the program
// (which the path names) joined with single spaces.
std::vector<ProcessSample> collect_processes(platform::ProcessTable& table, bool include_parameters,
                                             std::uint64_t tick_rate);

} // namespace quarvel::agent::software

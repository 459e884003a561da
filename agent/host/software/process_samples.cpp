/*
 * Turns entries of the host's process table into `ProcessSample` values. `running_process_table`
 * decides whether argument lists are read, and how many octets of them. `collect_processes`
 * refreshes the table, skips entries whose id is below 1, and converts each remaining entry. The
 * conversion maps the state letter to hrSWRunStatus, turns CPU ticks into hundredths of a second
 * at the tick rate taken from getconf output, and joins the arguments into the parameters.
 */
#include "agent/host/software/process_samples.hpp"

#include <limits>
#include <string_view>

#include "agent/platform/host_files.hpp"
#include "snmp/text.hpp"
#include "snmp/utf8.hpp"

namespace quarvel::agent::software {

namespace {

// The rate used whenever getconf's output is missing, not valid UTF-8, not a number, or zero.
constexpr std::uint64_t default_tick_rate = 100;

// A read that ends inside a character decodes it as a replacement; a character that starts
// within the served octets ends at most 3 octets past them.
constexpr std::size_t parameter_octets_read = parameters_limit + 3;

// The parameters of a command line: its arguments after the program, joined by single spaces.
std::string parameters_of(const std::vector<std::string>& arguments) {
    std::string joined;
    // Starting at 1 skips the program itself: {"/bin/sh", "-c", "ls"} gives "-c ls".
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (i > 1) {
            joined += ' ';
        }
        // Each argument is decoded on its own; an empty argument adds only its separator, so {"p",
        // "a", "", "b"} gives "a  b".
        joined += snmp::to_utf8_lossy(arguments[i]);
    }
    return joined;
}

} // namespace

std::int32_t run_status(char state) {
    // Only R, I, W, Z, X and x are named here; every other letter, such as S or D, falls to
    // notRunnable (3).
    switch (state) {
    case 'R':
        return 1;
    case 'I':
    case 'W':
        return 2;
    case 'Z':
    case 'X':
    case 'x':
        return 4;
    default:
        return 3;
    }
}

std::uint64_t clock_tick_rate(const std::optional<snmp::Bytes>& output) {
    if (!output) {
        return default_tick_rate;
    }
    const std::string_view text(reinterpret_cast<const char*>(output->data()), output->size());
    // A lossy decode that changes the text means the output was not valid UTF-8.
    if (snmp::to_utf8_lossy(text) != text) {
        return default_tick_rate;
    }
    const auto rate = platform::parse_decimal_plus(snmp::trim_ascii(text));
    // A zero rate would divide by zero in `cpu_hundredths`, so it falls back to 100.
    return rate && *rate != 0 ? *rate : default_tick_rate;
}

std::optional<std::uint64_t> cpu_hundredths(std::optional<std::uint64_t> ticks,
                                            std::uint64_t rate) {
    // The check keeps `ticks * 100` within 64 bits; a zero rate or an unknown time gives nothing
    // as well.
    if (!ticks || rate == 0 || *ticks > std::numeric_limits<std::uint64_t>::max() / 100) {
        return std::nullopt;
    }
    // Rounds down: 250 ticks at rate 100 give 250, and at rate 1000 give 25.
    return *ticks * 100 / rate;
}

platform::ProcessTable running_process_table(std::filesystem::path root, bool include_parameters) {
    if (!include_parameters) {
        return platform::ProcessTable(std::move(root), platform::ProcessDetail::Columns);
    }
    return platform::ProcessTable(std::move(root), platform::ProcessDetail::ColumnsAndArguments,
                                  parameter_octets_read);
}

std::vector<ProcessSample> collect_processes(platform::ProcessTable& table, bool include_parameters,
                                             std::uint64_t tick_rate) {
    table.refresh();
    std::vector<ProcessSample> samples;
    samples.reserve(table.entries().size());
    for (const auto& entry : table.entries()) {
        // Ids below 1 are dropped here; the table builder drops any it still gets.
        if (entry.pid < 1) {
            continue;
        }
        samples.push_back(ProcessSample{
            .name = snmp::to_utf8_lossy(entry.name),
            .path = snmp::to_utf8_lossy(entry.path),
            .parameters = include_parameters ? parameters_of(entry.arguments) : std::string(),
            .cpu_time = cpu_hundredths(entry.cpu_ticks, tick_rate).value_or(0),
            .memory = entry.memory,
            .pid = entry.pid,
            .run_type = entry.kernel_thread ? run_type_device_driver : run_type_application,
            .run_status = run_status(entry.state),
        });
    }
    return samples;
}

} // namespace quarvel::agent::software

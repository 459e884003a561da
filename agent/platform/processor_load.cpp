/*
 * Reads /proc/stat under the root and turns each per-processor "cpuN" line into a busy percentage
 * over the interval since the previous call. cpu_line splits a line into its name and up to eight
 * tick counters. refresh sums each line's busy and total ticks, subtracts the sums it stored for
 * that name on the last call, and then replaces previous_ with this call's sums, so every call
 * measures from the one before it.
 */
#include "agent/platform/processor_load.hpp"

#include <array>
#include <limits>
#include <optional>
#include <utility>

#include "agent/platform/host_files.hpp"
#include "snmp/text.hpp"
#include "support/whole_file.hpp"

namespace quarvel::agent::platform {

namespace {

constexpr std::size_t system_stat_limit = 8 * 1024 * 1024;

// "cpu3 user nice system idle iowait irq softirq steal ..." in clock ticks; nothing for a line
// of another kind or with fewer than four figures.
std::optional<std::pair<std::string_view, std::array<std::uint64_t, 8>>>
cpu_line(std::string_view line) {
    // The size check guards line[3], and the digit test drops the aggregate "cpu " line, whose
    // fourth character is a space.
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') {
        return std::nullopt;
    }
    const auto name_end = line.find(' ');
    const auto name = line.substr(0, name_end);
    std::array<std::uint64_t, 8> figures{};
    std::size_t count = 0;
    auto rest = name_end == std::string_view::npos ? std::string_view{} : line.substr(name_end);
    // Only the first eight figures are kept; any further counters on the line are ignored.
    while (count < figures.size()) {
        rest = snmp::trim_ascii(rest);
        if (rest.empty()) {
            break;
        }
        const auto end = rest.find(' ');
        const auto figure = parse_decimal(rest.substr(0, end));
        if (!figure) {
            return std::nullopt;
        }
        figures[count++] = *figure;
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    // Figures past the fourth that the line lacks stay zero in the array, so refresh adds them as
    // zero.
    if (count < 4) {
        return std::nullopt;
    }
    return std::pair(name, figures);
}

} // namespace

std::vector<double> ProcessorLoad::refresh() {
    const auto stat = support::read_whole_file(root_ / "proc/stat", system_stat_limit);
    if (!stat) {
        return {};
    }
    std::vector<double> loads;
    std::map<std::string, Times> current;
    std::string_view rest = *stat;
    while (!rest.empty()) {
        const auto line = cpu_line(next_line(rest));
        if (!line) {
            continue;
        }
        const auto& [name, f] = *line;
        // idle and iowait are the idle time; everything else counted here is busy.
        const Times times{.busy = f[0] + f[1] + f[2] + f[5] + f[6] + f[7],
                          .total = f[0] + f[1] + f[2] + f[3] + f[4] + f[5] + f[6] + f[7]};
        const auto before = previous_.find(std::string(name));
        const auto base = before == previous_.end() ? Times{} : before->second;
        // A counter that went backwards gives 0 rather than wrapping. Example: busy 300 and total
        // 1200 last time, 450 and 1500 now, gives 150 / 300 = 50%; on the first call the base is
        // zero, so the share is since boot.
        const auto total = times.total >= base.total ? times.total - base.total : 0;
        const auto busy = times.busy >= base.busy ? times.busy - base.busy : 0;
        // NaN rather than a division by zero when no tick passed for this processor.
        loads.push_back(total == 0
                            ? std::numeric_limits<double>::quiet_NaN()
                            : 100.0 * static_cast<double>(busy) / static_cast<double>(total));
        current.emplace(name, times);
    }
    previous_ = std::move(current);
    return loads;
}

} // namespace quarvel::agent::platform

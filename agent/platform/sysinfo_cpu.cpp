// Processors and core topology from /proc/cpuinfo and the cpufreq files.
#include <set>
#include <utility>

#include <fmt/format.h>

#include "agent/platform/host_files.hpp"
#include "agent/platform/sysinfo.hpp"
#include "snmp/text.hpp"
#include "snmp/utf8.hpp"
#include "support/whole_file.hpp"

namespace quarvel::agent::platform {

namespace {

constexpr std::size_t cpuinfo_limit = 8 * 1024 * 1024;

// The blank-line separated records of /proc/cpuinfo that describe a processor.
std::vector<std::string_view> processor_records(std::string_view cpuinfo) {
    // Records are split at blank lines, and a record without a "processor" field is left out.
    std::vector<std::string_view> records;
    while (!cpuinfo.empty()) {
        const auto end = cpuinfo.find("\n\n");
        const auto record = cpuinfo.substr(0, end);
        // Skips both newlines of the separator; the last record runs to the end of the text.
        cpuinfo = end == std::string_view::npos ? std::string_view{} : cpuinfo.substr(end + 2);
        if (find_field(record, "processor", ':')) {
            records.push_back(record);
        }
    }
    return records;
}

// "cpu MHz : 2893.204" truncated to whole MHz.
std::uint64_t cpuinfo_mhz(std::string_view record) {
    const auto field = find_field(record, "cpu MHz", ':');
    if (!field) {
        return 0;
    }
    // Only the digits before the point count: "2893.204" gives 2893, and a value that does not
    // parse gives 0.
    return parse_decimal(field->substr(0, field->find('.'))).value_or(0);
}

} // namespace

std::vector<Processor> SystemInfo::processors() const {
    const auto cpuinfo = support::read_whole_file(under_root("/proc/cpuinfo"), cpuinfo_limit);
    if (!cpuinfo) {
        return {};
    }
    std::vector<Processor> processors;
    for (const auto record : processor_records(*cpuinfo)) {
        Processor processor;
        // Names follow the position in the list (cpu0, cpu1, ...), even where the kernel's
        // processor numbers skip.
        processor.name = fmt::format("cpu{}", processors.size());
        processor.brand = snmp::to_utf8_lossy(find_field(record, "model name", ':').value_or(""));
        // The kernel's processor number names its sysfs directory; with CPUs offline it can
        // differ from the position in the list.
        const auto number = find_field(record, "processor", ':').value_or("");
        const auto khz = support::read_whole_file(
            under_root(
                fmt::format("/sys/devices/system/cpu/cpu{}/cpufreq/scaling_cur_freq", number)),
            64);
        const auto parsed_khz = khz ? parse_decimal(snmp::trim_ascii(*khz)) : std::nullopt;
        // scaling_cur_freq is in kHz, so 2893204 gives 2893 MHz. When the file is missing or does
        // not parse, the record's "cpu MHz" field is used.
        processor.frequency_mhz = parsed_khz ? *parsed_khz / 1000 : cpuinfo_mhz(record);
        processors.push_back(std::move(processor));
    }
    return processors;
}

std::optional<std::size_t> SystemInfo::physical_core_count() const {
    const auto cpuinfo = support::read_whole_file(under_root("/proc/cpuinfo"), cpuinfo_limit);
    if (!cpuinfo) {
        return std::nullopt;
    }
    // The pairs are views into cpuinfo, which outlives the set. The set keeps one entry per
    // (package, core), so threads that share a core are counted once. Example: 2 packages × 4
    // cores × 2 threads gives 16 records but 8 pairs.
    std::set<std::pair<std::string_view, std::string_view>> cores;
    for (const auto record : processor_records(*cpuinfo)) {
        const auto package = find_field(record, "physical id", ':');
        const auto core = find_field(record, "core id", ':');
        if (package && core) {
            cores.emplace(*package, *core);
        }
    }
    // When no record carries both ids, the topology is unknown, so the result is nothing rather
    // than 0.
    if (cores.empty()) {
        return std::nullopt;
    }
    return cores.size();
}

} // namespace quarvel::agent::platform

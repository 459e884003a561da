// The start-up summary: the host's facts from the system-information reader and the agent's
// limits, logged once when the agent is bound.
#include <algorithm>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "agent/app/diagnostics.hpp"
#include "agent/core/log.hpp"
#include "snmp/text.hpp"

namespace quarvel::agent::app::diagnostics {

namespace {

// The architecture the agent was built for.
constexpr std::string_view build_architecture() {
#if defined(__x86_64__)
    // Chosen at compile time; a build for any target other than these two reports "unknown".
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

} // namespace

// Reads each fact once from the system-information reader, and facts the reader lacks stay empty.
// The process id comes in as an argument rather than being read here, so a test can pass a fixed
// value such as 7.
StartupDiagnostics gather_startup_diagnostics(const platform::SystemInfo& system,
                                              std::uint64_t process_id) {
    StartupDiagnostics facts;
    facts.host_name = system.host_name();
    facts.os = system.long_os_version();
    // Falls back to the short OS name when no long version is available.
    if (!facts.os) {
        facts.os = system.os_name();
    }
    facts.kernel = system.kernel_version();
    facts.process_id = process_id;
    const auto processors = system.processors();
    facts.logical_cpus = processors.size();
    facts.physical_cores = system.physical_core_count();
    // Brand and frequency come from the first processor only. A brand that trims to empty leaves
    // cpu_brand unset, so the summary prints it as unknown.
    if (!processors.empty()) {
        const auto brand = snmp::trim_unicode(processors.front().brand);
        if (!brand.empty()) {
            facts.cpu_brand = std::string(brand);
        }
        facts.cpu_frequency_mhz = processors.front().frequency_mhz;
    }
    facts.memory = system.memory();
    // Sums size and free space over every mounted file system. The disk count is the number of
    // entries returned.
    for (const auto& disk : system.mounted_file_systems()) {
        ++facts.disks;
        facts.disk_total += disk.total;
        facts.disk_available += disk.available;
    }
    return facts;
}

// Builds one line of key=value fields in a fixed order, and missing facts print as unknown.
std::string startup_summary(const asio::ip::udp::endpoint& bind_address,
                            const StartupDiagnostics& facts, const AgentLimits& limits) {
    // Memory used is total minus available, clamped with std::min so that an available figure
    // above the total gives 0 instead of wrapping. Example: total 8 MiB and available 2 MiB print
    // memory_used=6.0 MiB; swap is handled the same way.
    const auto& memory = facts.memory;
    // A frequency of zero prints unknown, like a missing physical core count.
    return fmt::format(
        "agent startup system information: bind_address={} pid={} host={} os={} kernel={} "
        "arch={} logical_cpus={} physical_cores={} cpu={} cpu_frequency_mhz={} memory_total={} "
        "memory_used={} memory_available={} swap_total={} swap_used={} disks={} disk_total={} "
        "disk_available={} max_packet_size={} max_concurrent_requests={} background_tasks={}",
        fmt::streamed(bind_address), facts.process_id, optional_text(facts.host_name),
        optional_text(facts.os), optional_text(facts.kernel), build_architecture(),
        facts.logical_cpus,
        facts.physical_cores ? std::to_string(*facts.physical_cores) : "unknown",
        optional_text(facts.cpu_brand),
        facts.cpu_frequency_mhz ? std::to_string(facts.cpu_frequency_mhz) : "unknown",
        format_bytes(memory.total),
        format_bytes(memory.total - std::min(memory.available, memory.total)),
        format_bytes(memory.available), format_bytes(memory.swap_total),
        format_bytes(memory.swap_total - std::min(memory.swap_free, memory.swap_total)),
        facts.disks, format_bytes(facts.disk_total), format_bytes(facts.disk_available),
        limits.max_packet_size, limits.max_concurrent_requests, limits.background_tasks);
}

void log_startup_diagnostics(const asio::ip::udp::endpoint& bind_address, const AgentLimits& limits,
                             const platform::SystemInfo& system) {
    // Skips the system reads entirely when Info records would be dropped.
    if (!log::enabled(log::Level::Info)) {
        return;
    }
    // getpid's result is widened into the unsigned 64-bit process_id field.
    const auto facts = gather_startup_diagnostics(system, static_cast<std::uint64_t>(::getpid()));
    log::info(log::target_startup, "{}", startup_summary(bind_address, facts, limits));
}

} // namespace quarvel::agent::app::diagnostics

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/ip/udp.hpp>

#include "agent/platform/sysinfo.hpp"

// The start-up summary of the host and the agent's limits. Everything here formats; nothing
// decides.
namespace quarvel::agent::app::diagnostics {

// The facts the start-up summary reports.
struct StartupDiagnostics {
    std::optional<std::string> host_name;
    std::optional<std::string> os;
    std::optional<std::string> kernel;
    std::uint64_t process_id = 0;
    std::size_t logical_cpus = 0;
    std::optional<std::size_t> physical_cores;
    std::optional<std::string> cpu_brand;
    std::uint64_t cpu_frequency_mhz = 0;
    platform::MemoryInfo memory;
    std::size_t disks = 0;
    std::uint64_t disk_total = 0;
    std::uint64_t disk_available = 0;
};

// The agent's limits the summary reports beside the host's facts.
struct AgentLimits {
    std::uint64_t max_packet_size = 0;
    std::uint64_t max_concurrent_requests = 0;
    std::size_t background_tasks = 0;
};

StartupDiagnostics gather_startup_diagnostics(const platform::SystemInfo& system,
                                              std::uint64_t process_id);

// "agent startup system information: bind_address=... background_tasks=N".
std::string startup_summary(const asio::ip::udp::endpoint& bind_address,
                            const StartupDiagnostics& facts, const AgentLimits& limits);

// Logs the summary at info level with the start-up target; gathers nothing unless an info
// record would be written.
void log_startup_diagnostics(const asio::ip::udp::endpoint& bind_address, const AgentLimits& limits,
                             const platform::SystemInfo& system = platform::SystemInfo());

// "unknown" for an absent or empty text; a text of ASCII letters, digits, "-", "." and "_"
// unchanged; any other in double quotes with backslash escapes.
std::string optional_text(std::optional<std::string_view> text);

// The count in B, KiB, MiB, GiB or TiB; above 1023 B with one decimal ("1.5 KiB").
std::string format_bytes(std::uint64_t bytes);

} // namespace quarvel::agent::app::diagnostics

#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "agent/config/agent_config.hpp"
#include "agent/core/socket_address.hpp"
#include "snmp/engine_runtime.hpp"

namespace quarvel::agent::server {

// The agent's notification state; nothing sends through it yet.
struct AgentNotifier {
    // The configured destinations and limits, the engine, and the bound address's IPv4 octets
    // (0.0.0.0 when it is an IPv6 address).
    static std::shared_ptr<AgentNotifier>
    create(const config::AgentConfig& config,
           std::shared_ptr<snmp::AuthoritativeEngineRuntime> engine, const SocketAddress& local);

    std::vector<config::TrapSinkConfig> trap_sinks;
    std::chrono::milliseconds inform_timeout{0};
    std::uint32_t inform_retries = 0;
    std::size_t count = 1; // the configured limit, at least 1
    std::uint64_t max_packet_size = 0;
    std::array<std::uint8_t, 4> agent_address{};
    bool vacm_enabled = false;
    std::atomic<bool> closed{false};
    std::shared_ptr<snmp::AuthoritativeEngineRuntime> engine;
};

} // namespace quarvel::agent::server

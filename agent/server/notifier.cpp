/*
 * Builds the shared notification state by copying settings from the agent configuration and
 * keeping the engine and the local address's IPv4 octets; nothing is sent.
 */
#include "agent/server/notifier.hpp"

#include <algorithm>

namespace quarvel::agent::server {

std::shared_ptr<AgentNotifier>
AgentNotifier::create(const config::AgentConfig& config,
                      std::shared_ptr<snmp::AuthoritativeEngineRuntime> engine,
                      const SocketAddress& local) {
    auto notifier = std::make_shared<AgentNotifier>();
    notifier->trap_sinks = config.trap_sinks;
    notifier->inform_timeout = config.inform_timeout;
    notifier->inform_retries = config.inform_retries;
    // A configured limit of 0 becomes 1, so count is never below 1.
    notifier->count = std::max<std::size_t>(config.notification_limit, 1);
    notifier->max_packet_size = config.max_packet_size;
    // Only an IPv4 local address fills agent_address; any other family leaves its zero-initialized
    // octets.
    if (local.family == SocketAddress::Family::V4) {
        std::copy_n(local.octets.begin(), notifier->agent_address.size(),
                    notifier->agent_address.begin());
    }
    notifier->vacm_enabled = config.vacm_enabled;
    notifier->engine = std::move(engine);
    return notifier;
}

} // namespace quarvel::agent::server

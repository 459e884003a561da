#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "agent/config/agent_config.hpp"
#include "agent/framework/provider.hpp"
#include "snmp/agent_codec.hpp"

namespace quarvel::agent::request {

// The user store's own access check for SNMPv3 requests when VACM is off: whether the named user
// is active and its configured access allows `kind` in the context.
using UserAccessCheck = std::function<bool(
    std::string_view user_name, std::span<const std::uint8_t> context_name, AccessKind kind)>;

// Whether the request may be served at all: the version gate, then the community lists (SNMPv1,
// SNMPv2c) or, for SNMPv3, VACM (decided later per object) or the user store's check. Every doubt
// is a refusal; an empty `user_access` refuses SNMPv3 requests when VACM is off.
bool authorized(const config::AgentConfig& config, const UserAccessCheck& user_access,
                const snmp::AgentRequest& request);

// The context every later step of the request hands to the registry, policies and providers.
RequestContext request_context(const snmp::AgentRequest& request, const SocketAddress& peer);

} // namespace quarvel::agent::request

#pragma once

#include "agent/config/agent_config.hpp"
#include "agent/framework/registry/provider.hpp"
#include "snmp/agent_codec.hpp"

namespace quarvel::agent::request {

// Whether the request may be served at all: the version gate, then the community lists (SNMPv1,
// SNMPv2c) or, for SNMPv3, VACM (decided later per object) or, with VACM off, whether
// `user_access` (the user store's rules) admits the request, in its `context`, for writing (SET)
// or reading. Every doubt is a refusal; without `user_access` SNMPv3 requests are refused when
// VACM is off.
bool authorized(const config::AgentConfig& config, const AccessPolicy* user_access,
                const snmp::AgentRequest& request, const RequestContext& context);

// The context every later step of the request hands to the registry, policies and providers.
RequestContext request_context(const snmp::AgentRequest& request, const SocketAddress& peer);

} // namespace quarvel::agent::request

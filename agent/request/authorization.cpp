/*
 * Decides whether a decoded request may be served and builds the RequestContext that later steps
 * receive. `authorized` checks in a fixed order: the version gate first, then the community lists
 * for community-secured messages, then for USM either VACM (passed through here) or the user
 * access policy. `request_context` copies the peer, version and SET flag, and fills the security
 * fields from whichever security variant the message carries.
 */
#include "agent/request/authorization.hpp"

#include <algorithm>
#include <variant>

namespace quarvel::agent::request {
namespace {

using snmp::SnmpVersion;

// SNMPv1 < SNMPv2c < SNMPv3.
int version_order(SnmpVersion version) {
    switch (version) {
    case SnmpVersion::V1:
        return 1;
    case SnmpVersion::V2c:
        return 2;
    case SnmpVersion::V3:
        // V3 leaves the switch and shares the final return, so any value not listed above also
        // ranks 3.
        break;
    }
    return 3;
}

// Walks the list in order and stops at the first match. SecretBytes equality skips entries of
// another length and compares equal-length ones in constant time.
bool community_listed(const std::vector<snmp::SecretBytes>& list,
                      const snmp::SecretBytes& community) {
    return std::ranges::any_of(list,
                               [&](const snmp::SecretBytes& entry) { return entry == community; });
}

bool is_set(const snmp::AgentRequest& request) {
    return request.pdu.pdu_type == snmp::PduType::Set;
}

} // namespace

bool authorized(const config::AgentConfig& config, const AccessPolicy* user_access,
                const snmp::AgentRequest& request, const RequestContext& context) {
    // A request newer than the configured version is refused; with V2c configured (2), V1 and V2c
    // pass and V3 (3) is refused.
    if (version_order(request.version) > version_order(config.version)) {
        return false;
    }
    if (const auto* community = std::get_if<snmp::CommunitySecurity>(&request.security)) {
        // A SET is checked only against the write list and every other PDU type only against the
        // read list. A community that should do both must appear on both lists.
        const auto& list = is_set(request) ? config.write_communities : config.read_communities;
        return community_listed(list, community->community);
    }
    if (config.vacm_enabled) {
        // A USM request passes here unchecked, because the registry decides object by object
        // later.
        return true;
    }
    // Without a policy the answer is a refusal. Otherwise the policy's decision for this context
    // must admit Write for a SET and Read for anything else.
    return user_access != nullptr && user_access->decide(context)->admits(
                                         is_set(request) ? AccessKind::Write : AccessKind::Read);
}

RequestContext request_context(const snmp::AgentRequest& request, const SocketAddress& peer) {
    RequestContext context;
    context.peer = peer;
    context.version = request.version;
    context.is_set = is_set(request);
    if (const auto* usm = std::get_if<snmp::UsmSecurity>(&request.security)) {
        context.context_name = usm->context_name;
        context.security_name = usm->user_name;
        context.security_level = usm->level;
        context.security_model = 3;
        return context;
    }
    // Community messages always get model 1 (SNMPv1) or 2 (SNMPv2c) and noAuthNoPriv, and leave
    // the context and security names unset.
    context.security_model = request.version == SnmpVersion::V1 ? 1 : 2;
    context.security_level = snmp::SecurityLevel::NoAuthNoPriv;
    return context;
}

} // namespace quarvel::agent::request

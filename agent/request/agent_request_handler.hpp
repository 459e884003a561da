#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "agent/config/agent_config.hpp"
#include "agent/extend/extend_store.hpp"
#include "agent/extend/trigger_job.hpp"
#include "agent/framework/registry.hpp"
#include "agent/request/authorization.hpp"
#include "agent/request/request_handler.hpp"
#include "agent/security/usm/usm_user_store.hpp"
#include "snmp/agent_codec.hpp"
#include "snmp/engine_runtime.hpp"

namespace quarvel::agent::request {

// What the request path needs of the command extensions: the store that reads ask before they are
// answered, and the trigger job, which runs as long as the handler lives.
struct ExtendService {
    std::shared_ptr<extend::ExtendStore> store;
    std::shared_ptr<const extend::RunningTriggerJob> trigger_job;
};

// The agent's request path: decode, authorize, answer from a registry snapshot (or set through
// the registry), encode. Shares the configuration, registry and user store with the rest of the
// agent; holds no state of its own between requests.
class AgentRequestHandler final : public RequestHandler {
public:
    // Builds the message processor over the engine runtime and the user store, with
    // maxPacketSize as the largest message it encodes.
    static Result<AgentRequestHandler>
    create(std::shared_ptr<const config::AgentConfig> config,
           std::shared_ptr<snmp::AuthoritativeEngineRuntime> engine,
           std::shared_ptr<const usm::UsmUserStore> users, ManagedObjectRegistry registry,
           std::optional<ExtendService> extensions = std::nullopt);

    // RequestHandler
    Handling handle(std::span<const std::uint8_t> datagram, const SocketAddress& peer,
                    snmp::ber::Encoder& out) const override;

private:
    AgentRequestHandler(std::shared_ptr<const config::AgentConfig> config,
                        snmp::AgentMessageProcessor processor, ManagedObjectRegistry registry,
                        std::shared_ptr<const usm::UsmUserStore> users,
                        std::optional<ExtendService> extensions);

    // The tokens of the extension rows whose expired output the read reaches and the requester
    // may read: the commands to run before answering. Empty without extensions.
    std::vector<extend::Token>
    expired_extensions(const snmp::AgentRequest& request, const RequestContext& context,
                       const ManagedResult<AgentIndexSnapshot>& snapshot) const;
    // The Response PDU of an authorized read; genErr when no registry snapshot could be taken.
    snmp::Pdu answer(const snmp::AgentRequest& request, const RequestContext& context,
                     const ManagedResult<AgentIndexSnapshot>& snapshot) const;
    // An authorized SET: waits for its turn and its commit, then replies.
    asio::awaitable<Handled> set_reply(snmp::AgentRequest request, RequestContext context,
                                       SocketAddress peer, snmp::ber::Encoder& out) const;
    // A read of expired extension output: runs the commands, then replies from a fresh snapshot.
    asio::awaitable<Handled> read_after_runs(snmp::AgentRequest request, RequestContext context,
                                             SocketAddress peer, std::vector<extend::Token> due,
                                             snmp::ber::Encoder& out) const;
    // The Response to `request`, encoded into `out`.
    Handled reply(const snmp::AgentRequest& request, const snmp::Pdu& response,
                  const SocketAddress& peer, snmp::ber::Encoder& out) const;
    // The encoded Response, replaced by an empty tooBig one when it is larger than
    // maxPacketSize or than one UDP datagram to `peer` can carry.
    Result<snmp::ber::Octets> encode_reply(const snmp::AgentRequest& request,
                                           const snmp::Pdu& response, const SocketAddress& peer,
                                           snmp::ber::Encoder& out) const;

    std::shared_ptr<const config::AgentConfig> config_;
    snmp::AgentMessageProcessor processor_;
    ManagedObjectRegistry registry_;
    std::shared_ptr<const usm::UsmUserStore> users_;
    // With VACM off the user store decides an SNMPv3 request as a whole; with VACM on the
    // registry's mandatory policy decides per object.
    UserAccessCheck user_access_;
    std::optional<ExtendService> extensions_;
};

} // namespace quarvel::agent::request

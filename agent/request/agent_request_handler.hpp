#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "agent/config/agent_config.hpp"
#include "agent/framework/read_preparer.hpp"
#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/request/authorization.hpp"
#include "agent/request/request_handler.hpp"
#include "snmp/agent_codec.hpp"
#include "snmp/engine_runtime.hpp"

namespace quarvel::agent::request {

// The agent's request path: decode, authorize, answer from a registry snapshot (or set through
// the registry), encode. Shares the configuration, registry, user store and read preparers with
// the rest of the agent; holds no state of its own between requests.
class AgentRequestHandler final : public RequestHandler {
public:
    // Builds the message processor over the engine runtime and the user store, with
    // maxPacketSize as the largest message it encodes. With VACM off, `user_access` (the user
    // store's rules) admits or refuses each SNMPv3 request as a whole; with VACM on, the
    // registry's mandatory policy decides per object. Every read waits for what `preparers` say
    // it needs before it is answered.
    static Result<AgentRequestHandler>
    create(std::shared_ptr<const config::AgentConfig> config,
           std::shared_ptr<snmp::AuthoritativeEngineRuntime> engine,
           std::shared_ptr<const snmp::AgentUsmUserProvider> users,
           std::shared_ptr<const AccessPolicy> user_access, ManagedObjectRegistry registry,
           std::vector<std::shared_ptr<const ReadPreparer>> preparers = {});

    // RequestHandler
    Handling handle(std::span<const std::uint8_t> datagram, const SocketAddress& peer,
                    snmp::ber::Encoder& out) const override;

private:
    AgentRequestHandler(std::shared_ptr<const config::AgentConfig> config,
                        snmp::AgentMessageProcessor processor, ManagedObjectRegistry registry,
                        std::shared_ptr<const AccessPolicy> user_access,
                        std::vector<std::shared_ptr<const ReadPreparer>> preparers);

    // What the read must wait for before it is answered, in the preparers' order; empty when it
    // may be answered from `snapshot` at once.
    std::vector<asio::awaitable<void>>
    preparations(const snmp::AgentRequest& request, const RequestContext& context,
                 const ManagedResult<AgentIndexSnapshot>& snapshot) const;
    // The Response PDU of an authorized read; genErr when no registry snapshot could be taken.
    snmp::Pdu answer(const snmp::AgentRequest& request, const RequestContext& context,
                     const ManagedResult<AgentIndexSnapshot>& snapshot) const;
    // An authorized SET: waits for its turn and its commit, then replies.
    asio::awaitable<Handled> set_reply(snmp::AgentRequest request, RequestContext context,
                                       SocketAddress peer, snmp::ber::Encoder& out) const;
    // A read that must wait: awaits its preparations, then replies from a fresh snapshot.
    asio::awaitable<Handled> read_after_preparing(snmp::AgentRequest request,
                                                  RequestContext context, SocketAddress peer,
                                                  std::vector<asio::awaitable<void>> preparations,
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
    std::shared_ptr<const AccessPolicy> user_access_;
    std::vector<std::shared_ptr<const ReadPreparer>> preparers_;
};

} // namespace quarvel::agent::request

/*
 * Turns one received SNMP datagram into what the server should do with it. handle decodes through
 * the message processor; a report produced by decoding is copied out as is, while a request is
 * traced, filtered by PDU type and access policy, and then either answered at once from a registry
 * snapshot or handed back as a Deferred coroutine: SETs always go through the registry's queued
 * set, and reads do so when a preparer reports work due. Every reply path ends in reply and
 * encode_reply, which write into an encoder the caller supplies and keep the result within one UDP
 * datagram.
 */
#include "agent/request/agent_request_handler.hpp"

#include <variant>

#include "agent/core/log.hpp"
#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/request/packet_trace.hpp"
#include "agent/request/response_builder.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::request {
namespace {

// What one UDP datagram can carry.
std::size_t datagram_limit(const SocketAddress& peer) {
    // The most a UDP payload can hold: 65535 minus the 8-octet UDP header and, over IPv4, the
    // 20-octet IP header gives 65507; over IPv6 the length field leaves out the fixed header,
    // giving 65527.
    return peer.over_ipv4() ? 65507 : 65527;
}

// Checked before each trace is built, so the formatting work is skipped unless tracing is on.
bool trace_enabled() {
    return log::enabled(log::Level::Trace);
}

} // namespace

Result<AgentRequestHandler>
AgentRequestHandler::create(std::shared_ptr<const config::AgentConfig> config,
                            std::shared_ptr<snmp::AuthoritativeEngineRuntime> engine,
                            std::shared_ptr<const snmp::AgentUsmUserProvider> users,
                            std::shared_ptr<const AccessPolicy> user_access,
                            ManagedObjectRegistry registry,
                            std::vector<std::shared_ptr<const ReadPreparer>> preparers) {
    // The processor is built first; if that fails, the error is returned and no handler exists.
    // config must be non-null, since its max_packet_size is read here.
    QUARVEL_TRY_ASSIGN(auto processor,
                       snmp::AgentMessageProcessor::with_user_provider_and_runtime(
                           std::move(engine), std::move(users), config->max_packet_size));
    return AgentRequestHandler(std::move(config), std::move(processor), std::move(registry),
                               std::move(user_access), std::move(preparers));
}

AgentRequestHandler::AgentRequestHandler(std::shared_ptr<const config::AgentConfig> config,
                                         snmp::AgentMessageProcessor processor,
                                         ManagedObjectRegistry registry,
                                         std::shared_ptr<const AccessPolicy> user_access,
                                         std::vector<std::shared_ptr<const ReadPreparer>> preparers)
    : config_(std::move(config)), processor_(std::move(processor)), registry_(std::move(registry)),
      user_access_(std::move(user_access)), preparers_(std::move(preparers)) {}

// Returns an error for undecodable input, no reply for ignored requests, a Reply written into out,
// or a Deferred that writes into the encoder it is later given.
Handling AgentRequestHandler::handle(std::span<const std::uint8_t> datagram,
                                     const SocketAddress& peer, snmp::ber::Encoder& out) const {
    auto decoded = processor_.decode_request(datagram);
    if (!decoded) {
        if (trace_enabled()) {
            log::trace(log::target_packet, "{}",
                       decode_failure_trace(peer, datagram.size(), decoded.error()));
        }
        // Decode errors are passed up to the caller; this method only traces them.
        return Handled(std::unexpected(std::move(decoded.error())));
    }
    if (const auto* report = std::get_if<snmp::AgentReport>(&*decoded)) {
        std::optional<std::string> trace;
        if (trace_enabled()) {
            trace = sent_report_trace(peer, report->octets.size());
        }
        // Cleared so the reply holds only the report octets.
        out.clear();
        out.put_octets(report->octets);
        return Handled(
            Reply{.octets = out.bytes(), .kind = Reply::Kind::Report, .trace = std::move(trace)});
    }
    auto& request = std::get<snmp::AgentRequest>(*decoded);
    if (trace_enabled()) {
        log::trace(log::target_packet, "{}",
                   received_request_trace(peer, datagram.size(), request.version, request.pdu));
    }
    // Unanswered PDU types get no response, only a debug line.
    if (!is_answered(request.pdu.pdu_type)) {
        log::debug(log::target_runtime, "ignored SNMP request: PDU type {} from {} is not answered",
                   static_cast<unsigned>(request.pdu.pdu_type), peer);
        return Handled(std::nullopt);
    }
    auto context = request_context(request, peer);
    if (!authorized(*config_, user_access_.get(), request, context)) {
        log::debug(log::target_runtime, "ignored unauthorized SNMP request from {}", peer);
        return Handled(std::nullopt);
    }
    // A SET waits for its turn and its commit off the serving threads; a read waits only while
    // what its preparers say it needs (expired command output) is brought up to date.
    if (request.pdu.pdu_type == snmp::PduType::Set) {
        // The lambda captures this, so the handler must outlive the deferred work; request and
        // context are moved in because handle's locals end when it returns.
        return Deferred([this, request = std::move(request), context = std::move(context),
                         peer](snmp::ber::Encoder& into) mutable {
            return set_reply(std::move(request), std::move(context), peer, into);
        });
    }
    const auto snapshot = registry_.snapshot(context);
    // due holds only the preparers that have work; if none do, the read is answered now with the
    // snapshot already taken.
    if (auto due = preparations(request, context, snapshot); !due.empty()) {
        return Deferred([this, request = std::move(request), context = std::move(context), peer,
                         due = std::move(due)](snmp::ber::Encoder& into) mutable {
            return read_after_preparing(std::move(request), std::move(context), peer,
                                        std::move(due), into);
        });
    }
    return reply(request, answer(request, context, snapshot), peer, out);
}

asio::awaitable<Handled> AgentRequestHandler::read_after_preparing(
    snmp::AgentRequest request, RequestContext context, SocketAddress peer,
    std::vector<asio::awaitable<void>> preparations, snmp::ber::Encoder& out) const {
    // Preparations are awaited one after another, in the order of preparers_.
    for (auto& preparing : preparations) {
        co_await std::move(preparing);
    }
    // The preparations may have changed the published instances.
    const auto snapshot = registry_.snapshot(context);
    co_return reply(request, answer(request, context, snapshot), peer, out);
}

asio::awaitable<Handled> AgentRequestHandler::set_reply(snmp::AgentRequest request,
                                                        RequestContext context, SocketAddress peer,
                                                        snmp::ber::Encoder& out) const {
    // The set is queued against the registry, and the reply is built only once it is done.
    auto setting = registry_.queued_set(std::move(context), request.pdu.varbinds);
    const auto done = co_await std::move(setting);
    co_return reply(request, set_response(request, done), peer, out);
}

Handled AgentRequestHandler::reply(const snmp::AgentRequest& request, const snmp::Pdu& response,
                                   const SocketAddress& peer, snmp::ber::Encoder& out) const {
    // An encoding failure becomes the Handled result directly, with no trace.
    QUARVEL_TRY_ASSIGN(const auto octets, encode_reply(request, response, peer, out));
    std::optional<std::string> trace;
    if (trace_enabled()) {
        trace = sent_response_trace(peer, octets.size(), request.version, response);
    }
    return Reply{.octets = octets, .kind = Reply::Kind::Response, .trace = std::move(trace)};
}

std::vector<asio::awaitable<void>>
AgentRequestHandler::preparations(const snmp::AgentRequest& request, const RequestContext& context,
                                  const ManagedResult<AgentIndexSnapshot>& snapshot) const {
    std::vector<asio::awaitable<void>> due;
    // Without a snapshot nothing is prepared; answer then replies genErr.
    if (!snapshot) {
        return due;
    }
    for (const auto& preparer : preparers_) {
        if (auto preparing = preparer->prepare_request(request.pdu, context, *snapshot,
                                                       config_->max_packet_size)) {
            due.push_back(std::move(*preparing));
        }
    }
    return due;
}

snmp::Pdu AgentRequestHandler::answer(const snmp::AgentRequest& request,
                                      const RequestContext& context,
                                      const ManagedResult<AgentIndexSnapshot>& snapshot) const {
    if (!snapshot) {
        // Error index 0 points at no particular varbind.
        return response_error(request.pdu, snmp::ErrorStatus::GenErr, 0);
    }
    return response_for(request, context, *snapshot, config_->max_packet_size);
}

Result<snmp::ber::Octets> AgentRequestHandler::encode_reply(const snmp::AgentRequest& request,
                                                            const snmp::Pdu& response,
                                                            const SocketAddress& peer,
                                                            snmp::ber::Encoder& out) const {
    const auto limit = datagram_limit(peer);
    auto encoded = processor_.encode_response(request, response, out);
    // Too big when the encoded message exceeds the datagram limit or when the processor itself
    // refuses it as too large, e.g. a 70000-octet response to an IPv4 peer.
    const bool too_big = encoded ? encoded->size() > limit
                                 : encoded.error().kind() == snmp::Error::Kind::MessageTooLarge;
    if (too_big) {
        // Keeps the request id but drops every varbind, so the tooBig response is as small as a
        // response can be.
        const snmp::Pdu replacement{.varbinds = {},
                                    .request_id = request.pdu.request_id,
                                    .error_status = snmp::ErrorStatus::TooBig,
                                    .error_index = 0,
                                    .pdu_type = snmp::PduType::Response};
        auto small = processor_.encode_response(request, replacement, out);
        // Even the empty tooBig response is refused if it still exceeds the limit.
        if (small && small->size() > limit) {
            small = std::unexpected(snmp::Error::message_too_large(small->size(), limit));
        }
        return small;
    }
    // Any other encoding error is logged with the request id and returned.
    if (!encoded) {
        log::error(log::target_runtime,
                   "failed to encode SNMP response to {} for request_id={}: {}", peer,
                   request.pdu.request_id, encoded.error());
        return std::unexpected(std::move(encoded.error()));
    }
    return *encoded;
}

} // namespace quarvel::agent::request

#include "agent/request/agent_request_handler.hpp"

#include <variant>

#include "agent/core/log.hpp"
#include "agent/extend/extend_reads.hpp"
#include "agent/request/packet_trace.hpp"
#include "agent/request/response_builder.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::request {
namespace {

// What one UDP datagram can carry.
std::size_t datagram_limit(const SocketAddress& peer) {
    return peer.over_ipv4() ? 65507 : 65527;
}

bool trace_enabled() {
    return log::enabled(log::Level::Trace);
}

} // namespace

Result<AgentRequestHandler>
AgentRequestHandler::create(std::shared_ptr<const config::AgentConfig> config,
                            std::shared_ptr<snmp::AuthoritativeEngineRuntime> engine,
                            std::shared_ptr<const usm::UsmUserStore> users,
                            ManagedObjectRegistry registry,
                            std::optional<ExtendService> extensions) {
    auto processor = snmp::AgentMessageProcessor::with_user_provider_and_runtime(
        std::move(engine), users, config->max_packet_size);
    if (!processor) {
        return std::unexpected(Error::snmp(std::move(processor.error())));
    }
    return AgentRequestHandler(std::move(config), std::move(*processor), std::move(registry),
                               std::move(users), std::move(extensions));
}

AgentRequestHandler::AgentRequestHandler(std::shared_ptr<const config::AgentConfig> config,
                                         snmp::AgentMessageProcessor processor,
                                         ManagedObjectRegistry registry,
                                         std::shared_ptr<const usm::UsmUserStore> users,
                                         std::optional<ExtendService> extensions)
    : config_(std::move(config)), processor_(std::move(processor)), registry_(std::move(registry)),
      users_(std::move(users)),
      user_access_([users = users_.get()](std::string_view user,
                                          std::span<const std::uint8_t> context, AccessKind kind) {
          return users->authorized(user, context, kind);
      }),
      extensions_(std::move(extensions)) {}

Handling AgentRequestHandler::handle(std::span<const std::uint8_t> datagram,
                                     const SocketAddress& peer, snmp::ber::Encoder& out) const {
    auto decoded = processor_.decode_request(datagram);
    if (!decoded) {
        if (trace_enabled()) {
            log::trace(log::target_packet, "{}",
                       decode_failure_trace(peer, datagram.size(), decoded.error()));
        }
        return Handled(std::unexpected(Error::snmp(std::move(decoded.error()))));
    }
    if (const auto* report = std::get_if<snmp::AgentReport>(&*decoded)) {
        std::optional<std::string> trace;
        if (trace_enabled()) {
            trace = sent_report_trace(peer, report->octets.size());
        }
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
    if (!is_answered(request.pdu.pdu_type)) {
        log::debug(log::target_runtime, "ignored SNMP request: PDU type {} from {} is not answered",
                   static_cast<unsigned>(request.pdu.pdu_type), peer);
        return Handled(std::nullopt);
    }
    if (!authorized(*config_, user_access_, request)) {
        log::debug(log::target_runtime, "ignored unauthorized SNMP request from {}", peer);
        return Handled(std::nullopt);
    }
    auto context = request_context(request, peer);
    // A SET waits for its turn and its commit off the serving threads; a read waits only while
    // the extension commands whose expired output it reads run on the blocking pool.
    if (request.pdu.pdu_type == snmp::PduType::Set) {
        return Deferred([this, request = std::move(request), context = std::move(context),
                         peer](snmp::ber::Encoder& into) mutable {
            return set_reply(std::move(request), std::move(context), peer, into);
        });
    }
    const auto snapshot = registry_.snapshot(context);
    if (auto due = expired_extensions(request, context, snapshot); !due.empty()) {
        return Deferred([this, request = std::move(request), context = std::move(context), peer,
                         due = std::move(due)](snmp::ber::Encoder& into) mutable {
            return read_after_runs(std::move(request), std::move(context), peer, std::move(due),
                                   into);
        });
    }
    return reply(request, answer(request, context, snapshot), peer, out);
}

asio::awaitable<Handled> AgentRequestHandler::read_after_runs(snmp::AgentRequest request,
                                                              RequestContext context,
                                                              SocketAddress peer,
                                                              std::vector<extend::Token> due,
                                                              snmp::ber::Encoder& out) const {
    auto running = extend::run_for_read(extensions_->store, std::move(due));
    co_await std::move(running);
    // The runs may have changed the published output instances.
    const auto snapshot = registry_.snapshot(context);
    co_return reply(request, answer(request, context, snapshot), peer, out);
}

asio::awaitable<Handled> AgentRequestHandler::set_reply(snmp::AgentRequest request,
                                                        RequestContext context, SocketAddress peer,
                                                        snmp::ber::Encoder& out) const {
    // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
    auto setting = registry_.queued_set(std::move(context), request.pdu.varbinds);
    const auto done = co_await std::move(setting);
    co_return reply(request, set_response(request, done), peer, out);
}

Handled AgentRequestHandler::reply(const snmp::AgentRequest& request, const snmp::Pdu& response,
                                   const SocketAddress& peer, snmp::ber::Encoder& out) const {
    auto octets = encode_reply(request, response, peer, out);
    if (!octets) {
        return std::unexpected(std::move(octets.error()));
    }
    std::optional<std::string> trace;
    if (trace_enabled()) {
        trace = sent_response_trace(peer, octets->size(), request.version, response);
    }
    return Reply{.octets = *octets, .kind = Reply::Kind::Response, .trace = std::move(trace)};
}

std::vector<extend::Token>
AgentRequestHandler::expired_extensions(const snmp::AgentRequest& request,
                                        const RequestContext& context,
                                        const ManagedResult<AgentIndexSnapshot>& snapshot) const {
    if (!extensions_ || !snapshot) {
        return {};
    }
    return extend::tokens_to_run(*extensions_->store, request.pdu, context, *snapshot,
                                 config_->max_packet_size);
}

snmp::Pdu AgentRequestHandler::answer(const snmp::AgentRequest& request,
                                      const RequestContext& context,
                                      const ManagedResult<AgentIndexSnapshot>& snapshot) const {
    if (!snapshot) {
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
    const bool too_big = encoded ? encoded->size() > limit
                                 : encoded.error().kind() == snmp::Error::Kind::MessageTooLarge;
    if (too_big) {
        const snmp::Pdu replacement{.varbinds = {},
                                    .request_id = request.pdu.request_id,
                                    .error_status = snmp::ErrorStatus::TooBig,
                                    .error_index = 0,
                                    .pdu_type = snmp::PduType::Response};
        auto small = processor_.encode_response(request, replacement, out);
        if (small && small->size() > limit) {
            small = std::unexpected(snmp::Error::message_too_large(small->size(), limit));
        }
        if (!small) {
            return std::unexpected(Error::snmp(std::move(small.error())));
        }
        return *small;
    }
    if (!encoded) {
        log::error(log::target_runtime,
                   "failed to encode SNMP response to {} for request_id={}: {}", peer,
                   request.pdu.request_id, encoded.error());
        return std::unexpected(Error::snmp(std::move(encoded.error())));
    }
    return *encoded;
}

} // namespace quarvel::agent::request

#pragma once

#include <csignal>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "agent/request/request_handler.hpp"
#include "agent/runtime/runtime.hpp"
#include "agent/runtime/signal_watch.hpp"
#include "agent/runtime/task.hpp"
#include "agent/server/async_agent.hpp"
#include "snmp/message.hpp"

namespace quarvel::agent::server::testing {

inline const snmp::Bytes community{'p', 'u', 'b'};

inline asio::awaitable<void> signalled(runtime::SignalWatch& watch) {
    co_await watch.wait();
}

using Respond = std::function<snmp::Pdu(const snmp::Pdu&)>;

// The reply to a community request: `response` under the request's version and community,
// encoded into `out`; an error when it cannot be encoded.
inline request::Handled community_reply(const snmp::message::CommunityRequest& request,
                                        const snmp::Pdu& response, snmp::ber::Encoder& out) {
    auto octets =
        snmp::message::encode_community_message(request.version, request.community, response);
    if (!octets) {
        return std::unexpected(Error::snmp(std::move(octets.error())));
    }
    out.clear();
    out.put_octets(*octets);
    return request::Reply{
        .octets = out.bytes(), .kind = request::Reply::Kind::Response, .trace = std::nullopt};
}

// Answers every SNMPv1 and SNMPv2c request with `respond`'s PDU under the request's community; a
// reply that cannot be encoded ends the request with its error.
class RespondingHandler final : public request::RequestHandler {
public:
    explicit RespondingHandler(Respond respond) : respond_(std::move(respond)) {}

    request::Handling handle(std::span<const std::uint8_t> datagram, const SocketAddress&,
                             snmp::ber::Encoder& out) const override {
        auto request = snmp::message::decode_community_request(datagram, datagram.size());
        if (!request) {
            return request::Handled(std::unexpected(Error::snmp(std::move(request.error()))));
        }
        return community_reply(*request, respond_(request->pdu), out);
    }

private:
    Respond respond_;
};

// An agent bound to a free loopback port whose requests are all answered by `handler`; stopped
// by SIGUSR1. Four threads serve its socket and its runtime has four I/O threads, so a few
// requests may block in the handler while serving goes on.
class ServingAgent {
public:
    static constexpr std::size_t serve_threads = 4;

    explicit ServingAgent(std::shared_ptr<const request::RequestHandler> handler,
                          std::size_t max_concurrent_requests = 64) {
        auto config = std::make_shared<config::AgentConfig>();
        config->listen_address = *SocketAddress::from_ip_text("127.0.0.1", 0);
        config->max_packet_size = 32768;
        config->max_concurrent_requests = max_concurrent_requests;
        agent_ = std::move(
            *AsyncAgent::bind(std::move(config), nullptr, std::move(handler), serve_threads));
        watch_.emplace(std::move(*runtime::SignalWatch::start(runtime_->executor(), {SIGUSR1})));
        serving_.emplace(runtime::spawn(
            runtime_->executor(), agent_->serve_until([this] { return signalled(*watch_); })));
    }
    explicit ServingAgent(Respond respond, std::size_t max_concurrent_requests = 64)
        : ServingAgent(std::make_shared<RespondingHandler>(std::move(respond)),
                       max_concurrent_requests) {}

    ServingAgent(const ServingAgent&) = delete;
    ServingAgent& operator=(const ServingAgent&) = delete;

    // A test that failed before stopping still stops serving before the agent is freed.
    ~ServingAgent() {
        if (!joined_) {
            stop();
        }
    }

    // Stops serving; true when serving ended without an error.
    bool stop() {
        std::raise(SIGUSR1);
        joined_ = true;
        auto served = runtime_->block_on(serving_->join());
        return served && *served && served->value().has_value();
    }

    // Waits until serving ends by itself; true when it ended with an error.
    bool ended_with_error() {
        joined_ = true;
        auto served = runtime_->block_on(serving_->join());
        return served && *served && !served->value().has_value();
    }

    asio::ip::udp::endpoint address() const { return agent_->local_addr(); }

private:
    std::unique_ptr<runtime::Runtime> runtime_ =
        std::move(*runtime::Runtime::create({.io_threads = 4}));
    std::unique_ptr<AsyncAgent> agent_;
    std::optional<runtime::SignalWatch> watch_;
    std::optional<runtime::TaskHandle<Result<void>>> serving_;
    bool joined_ = false;
};

// A UDP client that sends SNMPv2c GETs of sysDescr.0 and waits up to five seconds per reply.
class Client {
public:
    Client() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        const timeval wait{.tv_sec = 5, .tv_usec = 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { ::close(fd_); }

    void send_get(const asio::ip::udp::endpoint& agent, std::int32_t request_id) const {
        send(agent, request_id, snmp::PduType::Get);
    }

    // A request of `type` for sysDescr.0: a SET with a string, a read with NULL.
    void send(const asio::ip::udp::endpoint& agent, std::int32_t request_id,
              snmp::PduType type) const {
        const auto value =
            type == snmp::PduType::Set ? snmp::Value::octet_string("new") : snmp::Value::null();
        const snmp::Pdu request{.varbinds = {{snmp::Oid({1, 3, 6, 1, 2, 1, 1, 1, 0}), value}},
                                .request_id = request_id,
                                .error_status = 0,
                                .error_index = 0,
                                .pdu_type = type};
        const auto datagram =
            *snmp::message::encode_community_message(snmp::SnmpVersion::V2c, community, request);
        ::sendto(fd_, datagram.data(), datagram.size(), 0, agent.data(), agent.size());
    }

    // The next reply's PDU, or nothing when none came or it does not decode.
    std::optional<snmp::Pdu> receive() const {
        std::vector<std::uint8_t> reply(65535);
        const auto received = ::recv(fd_, reply.data(), reply.size(), 0);
        if (received < 0) {
            return std::nullopt;
        }
        reply.resize(static_cast<std::size_t>(received));
        auto decoded = snmp::message::decode_community_request(reply, reply.size());
        if (!decoded) {
            return std::nullopt;
        }
        return decoded->pdu;
    }

private:
    int fd_;
};

// Sends an SNMPv2c GET and returns the decoded reply PDU.
inline std::optional<snmp::Pdu> exchange(const asio::ip::udp::endpoint& agent,
                                         std::int32_t request_id) {
    const Client client;
    client.send_get(agent, request_id);
    return client.receive();
}

inline snmp::Pdu echo(const snmp::Pdu& request) {
    auto response = request;
    response.pdu_type = snmp::PduType::Response;
    response.varbinds.front().value = snmp::Value::octet_string("answered");
    return response;
}

} // namespace quarvel::agent::server::testing

#include <csignal>
#include <set>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/server/async_agent.hpp"
#include "agent/server/runtime/runtime.hpp"
#include "agent/server/runtime/signal_watch.hpp"
#include "agent/server/runtime/task.hpp"
#include "snmp/message.hpp"

namespace quarvel::agent {
namespace {

using asio::ip::udp;

const snmp::Bytes community{'p', 'u', 'b'};

asio::awaitable<void> signalled(runtime::SignalWatch& watch) {
    co_await watch.wait();
}

// An agent bound to a free loopback port whose requests are all authorized and answered by
// `respond`; stopped by SIGUSR1.
class ServingAgent {
public:
    using Respond = std::function<snmp::Pdu(const snmp::AgentRequest&)>;

    ServingAgent(std::size_t max_packet_size, Respond respond,
                 std::size_t max_concurrent_requests = 64) {
        config::AgentConfig config;
        config.max_concurrent_requests = max_concurrent_requests;
        config.engine_id = {0x80, 0, 0, 0, 1};
        config.listen_address = *config::SocketAddress::from_ip_text("127.0.0.1", 0);
        config.max_packet_size = max_packet_size;
        auto builder = AgentBuilder::create(std::move(config));
        auto decisions = std::make_shared<const RequestDecisions>(RequestDecisions{
            .authorized = [](const snmp::AgentRequest&) { return true; },
            .request_context = [](const snmp::AgentRequest&,
                                  const udp::endpoint&) { return RequestContext{}; },
            .response_for = [respond](const snmp::AgentRequest& request, const RequestContext&,
                                      const AgentIndexSnapshot&) { return respond(request); },
        });
        agent_ = std::move(*AsyncAgent::bind(runtime_->executor(), std::move(*builder), decisions));
        watch_.emplace(std::move(*runtime::SignalWatch::start(runtime_->executor(), {SIGUSR1})));
        serving_.emplace(runtime::spawn(
            runtime_->executor(), agent_->serve_until([this] { return signalled(*watch_); })));
    }

    // Stops serving; true when serving ended without an error.
    bool stop() {
        std::raise(SIGUSR1);
        auto served = runtime_->block_on(serving_->join());
        return served && *served && served->value().has_value();
    }

    // Waits until serving ends by itself; true when it ended with an error.
    bool ended_with_error() {
        auto served = runtime_->block_on(serving_->join());
        return served && *served && !served->value().has_value();
    }

    udp::endpoint address() const { return agent_->local_addr(); }

private:
    std::unique_ptr<runtime::Runtime> runtime_ = std::move(*runtime::Runtime::create());
    std::unique_ptr<AsyncAgent> agent_;
    std::optional<runtime::SignalWatch> watch_;
    std::optional<runtime::TaskHandle<Result<void>>> serving_;
};

snmp::Bytes get_request(std::int32_t request_id) {
    const snmp::Pdu get{.varbinds = {{snmp::Oid({1, 3, 6, 1, 2, 1, 1, 1, 0}), snmp::Value::null()}},
                        .request_id = request_id,
                        .error_status = 0,
                        .error_index = 0,
                        .pdu_type = snmp::PduType::Get};
    return *snmp::message::encode_community_request(snmp::SnmpVersion::V2c, community, get);
}

// A client socket whose receives give up after a second.
class Client {
public:
    Client() {
        const timeval wait{.tv_sec = 1, .tv_usec = 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Client() { ::close(fd_); }

    void send(const udp::endpoint& agent, std::int32_t request_id) {
        const auto datagram = get_request(request_id);
        ::sendto(fd_, datagram.data(), datagram.size(), 0, agent.data(), agent.size());
    }

    // The next reply's PDU, or nothing after a second.
    std::optional<snmp::Pdu> reply() {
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
    int fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
};

// Sends an SNMPv2c GET and returns the decoded reply PDU, or nothing after a second.
std::optional<snmp::Pdu> exchange(const udp::endpoint& agent, std::int32_t request_id) {
    Client client;
    client.send(agent, request_id);
    return client.reply();
}

snmp::Pdu echo(const snmp::AgentRequest& request) {
    auto response = request.pdu;
    response.pdu_type = snmp::PduType::Response;
    response.varbinds.front().value = snmp::Value::octet_string("answered");
    return response;
}

TEST(ServeLoop, AnswersRequestsAndStopsOnTheShutdownSignal) {
    ServingAgent agent(32768, echo);
    for (std::int32_t id : {11, 12}) {
        const auto reply = exchange(agent.address(), id);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->request_id, id);
        EXPECT_EQ(reply->pdu_type, snmp::PduType::Response);
        EXPECT_EQ(reply->varbinds.front().value, snmp::Value::octet_string("answered"));
    }
    EXPECT_TRUE(agent.stop());
}

TEST(ServeLoop, ResponseLargerThanMaxPacketSizeBecomesEmptyTooBig) {
    ServingAgent agent(484, [](const snmp::AgentRequest& request) {
        auto response = echo(request);
        response.varbinds.front().value = snmp::Value::octet_string(std::string(1000, 'x'));
        return response;
    });
    const auto reply = exchange(agent.address(), 42);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->request_id, 42);
    EXPECT_EQ(reply->error_status, 1);
    EXPECT_EQ(reply->error_index, 0);
    EXPECT_TRUE(reply->varbinds.empty());
    EXPECT_TRUE(agent.stop());
}

// Datagrams beyond the in-flight limit wait in the socket and are answered as tasks finish.
TEST(ServeLoop, BurstBeyondTheInFlightLimitIsAnsweredInFull) {
    for (std::size_t limit : {1, 3}) {
        ServingAgent agent(32768, echo, limit);
        Client client;
        constexpr std::int32_t burst = 40;
        for (std::int32_t id = 1; id <= burst; ++id) {
            client.send(agent.address(), id);
        }
        std::set<std::int32_t> answered;
        for (std::int32_t i = 0; i < burst; ++i) {
            auto reply = client.reply();
            ASSERT_TRUE(reply) << "limit " << limit << ", " << answered.size() << " answered";
            answered.insert(reply->request_id);
        }
        EXPECT_EQ(answered.size(), static_cast<std::size_t>(burst));
        EXPECT_TRUE(agent.stop());
    }
}

// A task whose reply cannot be encoded ends serving at once, with no further datagram to wake
// the loop.
TEST(ServeLoop, FatalTaskErrorEndsServingWithoutFurtherTraffic) {
    ServingAgent agent(32768, [](const snmp::AgentRequest& request) {
        auto response = echo(request);
        response.varbinds.front().name = snmp::Oid{1}; // one arc: not encodable
        return response;
    });
    Client client;
    client.send(agent.address(), 7);
    EXPECT_TRUE(agent.ended_with_error());
}

struct JudgeCase {
    const char* name;
    runtime::TaskResult<Result<ServeOutcome>> result;
    bool goes_on;
};

class HandleCompletedRequest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(HandleCompletedRequest, DecidesWhetherServingGoesOn) {
    EXPECT_EQ(handle_completed_request(GetParam().result).has_value(), GetParam().goes_on);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandleCompletedRequest,
    ::testing::Values(
        JudgeCase{"Success", Result<ServeOutcome>(ServeOutcome{}), true},
        JudgeCase{"BerDecode",
                  Result<ServeOutcome>(std::unexpected(Error::snmp(snmp::Error::ber_decode("x")))),
                  true},
        JudgeCase{"Cancelled", std::unexpected(runtime::TaskFailure::cancelled()), true},
        JudgeCase{"Failed", std::unexpected(runtime::TaskFailure::failed("boom")), true},
        JudgeCase{"SendError",
                  Result<ServeOutcome>(std::unexpected(Error::io(IoError::other("closed")))),
                  false},
        JudgeCase{"OtherSnmpError",
                  Result<ServeOutcome>(std::unexpected(Error::snmp(snmp::Error::timeout()))),
                  false}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace quarvel::agent

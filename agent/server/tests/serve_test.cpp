#include <csignal>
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

    ServingAgent(std::size_t max_packet_size, Respond respond) {
        config::AgentConfig config;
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

    udp::endpoint address() const { return agent_->local_addr(); }

private:
    std::unique_ptr<runtime::Runtime> runtime_ = std::move(*runtime::Runtime::create());
    std::unique_ptr<AsyncAgent> agent_;
    std::optional<runtime::SignalWatch> watch_;
    std::optional<runtime::TaskHandle<Result<void>>> serving_;
};

// Sends an SNMPv2c GET and returns the decoded reply PDU, or nothing after a second.
std::optional<snmp::Pdu> exchange(const udp::endpoint& agent, std::int32_t request_id) {
    const snmp::Pdu get{.varbinds = {{snmp::Oid({1, 3, 6, 1, 2, 1, 1, 1, 0}), snmp::Value::null()}},
                        .request_id = request_id,
                        .error_status = 0,
                        .error_index = 0,
                        .pdu_type = snmp::PduType::Get};
    const auto datagram =
        *snmp::message::encode_community_request(snmp::SnmpVersion::V2c, community, get);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const timeval wait{.tv_sec = 1, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::sendto(fd, datagram.data(), datagram.size(), 0, agent.data(), agent.size());
    std::vector<std::uint8_t> reply(65535);
    const auto received = ::recv(fd, reply.data(), reply.size(), 0);
    ::close(fd);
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

/*
 * Drives the serving loop through a ServingAgent and checks how it ends. Requests are answered
 * with echo until SIGUSR1 stops serving. A handler reply that cannot be encoded ends serving with
 * an error. The final table checks how conclude_request treats each task result. Decode errors,
 * oversized messages and cancelled or failed tasks leave serving running, while an I/O error or
 * another SNMP error such as a timeout ends it.
 */
#include <gtest/gtest.h>

#include "agent/server/send_response.hpp"
#include "agent/server/tests/serving_agent.hpp"

namespace quarvel::agent::server {
namespace {

using testing::echo;
using testing::exchange;
using testing::ServingAgent;

TEST(ServeLoop, AnswersRequestsAndStopsOnTheShutdownSignal) {
    ServingAgent agent(echo);
    // Each id goes through a new client, so the second exchange shows the loop still answers after
    // the first reply.
    for (std::int32_t id : {11, 12}) {
        const auto reply = exchange(agent.address(), id);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->request_id, id);
        EXPECT_EQ(reply->pdu_type, snmp::PduType::Response);
        EXPECT_EQ(reply->varbinds.front().value, snmp::Value::octet_string("answered"));
    }
    EXPECT_TRUE(agent.stop());
}

// A task whose reply cannot be encoded ends serving at once, with no further datagram to wake
// the loop.
TEST(ServeLoop, FatalTaskErrorEndsServingWithoutFurtherTraffic) {
    ServingAgent agent([](const snmp::Pdu& request) {
        auto response = echo(request);
        response.varbinds.front().name = snmp::Oid{1}; // one arc: not encodable
        return response;
    });
    const testing::Client client;
    client.send_get(agent.address(), 7);
    // ended_with_error only joins the serving task and never raises SIGUSR1, so it returns only if
    // the encode failure stops the loop by itself.
    EXPECT_TRUE(agent.ended_with_error());
}

struct ConcludeCase {
    const char* name;
    // Holds either the task's own failure (cancelled or failed) or the Result that the task
    // produced.
    runtime::TaskResult<Result<ServeOutcome>> result;
    bool goes_on;
};

class HandleCompletedRequest : public ::testing::TestWithParam<ConcludeCase> {};

TEST_P(HandleCompletedRequest, DecidesWhetherServingGoesOn) {
    EXPECT_EQ(conclude_request(GetParam().result).has_value(), GetParam().goes_on);
}

// The message_too_large case is 32769 octets against a limit of 32768, one over.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandleCompletedRequest,
    ::testing::Values(
        ConcludeCase{"Success", Result<ServeOutcome>(ServeOutcome{}), true},
        ConcludeCase{"BerDecode",
                  Result<ServeOutcome>(std::unexpected(Error::snmp(snmp::Error::ber_decode("x")))),
                  true},
        ConcludeCase{"TooLargeEvenAsTooBig",
                  Result<ServeOutcome>(
                      std::unexpected(Error::snmp(snmp::Error::message_too_large(32769, 32768)))),
                  true},
        ConcludeCase{"Cancelled", std::unexpected(runtime::TaskFailure::cancelled()), true},
        ConcludeCase{"Failed", std::unexpected(runtime::TaskFailure::failed("boom")), true},
        ConcludeCase{"SendError",
                  Result<ServeOutcome>(std::unexpected(Error::io(IoError::other("closed")))),
                  false},
        ConcludeCase{"OtherSnmpError",
                  Result<ServeOutcome>(std::unexpected(Error::snmp(snmp::Error::timeout()))),
                  false}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace quarvel::agent::server

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "agent/framework/tests/fake_provider.hpp"
#include "agent/request/agent_request_handler.hpp"
#include "agent/runtime/runtime.hpp"
#include "snmp/message.hpp"

namespace quarvel::agent::request {
namespace {

using snmp::Oid;
using snmp::Value;

const Oid sys_descr_0{1, 3, 6, 1, 2, 1, 1, 1, 0};
const snmp::Bytes engine_id{0x80, 0, 0, 0, 1};

enum class Outcome : std::uint8_t { Answered, TooBig, NoReply, Error };

struct HandleCase {
    const char* name;
    std::string community;
    std::size_t value_size;
    Outcome outcome;
    snmp::PduType type = snmp::PduType::Get;
};

// A handler over a registry serving sysDescr.0, with the read community "pub" and the smallest
// maxPacketSize.
class Handle : public ::testing::TestWithParam<HandleCase> {
protected:
    AgentRequestHandler handler(std::size_t value_size) {
        auto config = std::make_shared<config::AgentConfig>();
        config->engine_id = engine_id;
        config->max_packet_size = 484;
        config->read_communities = {snmp::SecretBytes::from_text("pub")};
        config->write_communities = {snmp::SecretBytes::from_text("pub")};
        ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 10, 10, 100, 100});
        auto system = std::make_shared<testing::FakeProvider>("system");
        system->set_instances({sys_descr_0});
        system->set(sys_descr_0, Value::octet_string(std::string(value_size, 'x')));
        EXPECT_TRUE(registry.register_claims(
            system,
            {testing::scalar(*sys_descr_0.parent(),
                             testing::make_syntax(mib::BaseSyntax::OctetString, "OCTET STRING"))}));
        auto users = usm::UsmUserStore::create(engine_id, {}, {}, {}, nullptr, true);
        return std::move(*AgentRequestHandler::create(
            std::move(config), *snmp::AuthoritativeEngineRuntime::create(engine_id, 1),
            std::move(*users), std::move(registry)));
    }
};

// The request path from datagram to reply: answered from the registry, an oversized answer
// replaced by an empty tooBig, an unknown community refused without a reply, a malformed
// datagram an error.
TEST_P(Handle, AnswersRefusesOrFails) {
    const auto& param = GetParam();
    const auto peer = *SocketAddress::from_ip_text("192.0.2.7", 40000);
    // A SET carries a value; reads carry NULL.
    const auto value =
        param.type == snmp::PduType::Set ? Value::octet_string("new") : Value::null();
    const snmp::Pdu get{.varbinds = {{sys_descr_0, value}},
                        .request_id = 42,
                        .error_status = 0,
                        .error_index = 0,
                        .pdu_type = param.type};
    const snmp::Bytes community(param.community.begin(), param.community.end());
    auto datagram =
        *snmp::message::encode_community_request(snmp::SnmpVersion::V2c, community, get);
    if (param.outcome == Outcome::Error) {
        datagram.resize(datagram.size() / 2);
    }

    const auto handling = handler(param.value_size);
    snmp::ber::Encoder out;
    auto handled = handling.handle(datagram, peer, out);
    // Reads are answered on the calling thread; only a SET waits, run here on a runtime.
    ASSERT_EQ(std::holds_alternative<Deferred>(handled), param.type == snmp::PduType::Set);
    if (auto* rest = std::get_if<Deferred>(&handled)) {
        auto runtime = *runtime::Runtime::create({.io_threads = 1, .blocking_threads = 1});
        handled = *runtime->block_on((*rest)(out));
    }
    const auto& reply = std::get<Handled>(handled);

    if (param.outcome == Outcome::Error) {
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().snmp_error()->kind(), snmp::Error::Kind::BerDecode);
        return;
    }
    ASSERT_TRUE(reply);
    if (param.outcome == Outcome::NoReply) {
        EXPECT_FALSE(*reply);
        return;
    }
    ASSERT_TRUE(*reply);
    EXPECT_EQ((*reply)->kind, Reply::Kind::Response);
    const auto answer = snmp::message::decode_community_request((*reply)->octets, 65535);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->pdu.request_id, 42);
    if (param.outcome == Outcome::TooBig) {
        EXPECT_EQ(answer->pdu.error_status, snmp::ErrorStatus::TooBig);
        EXPECT_EQ(answer->pdu.error_index, 0);
        EXPECT_TRUE(answer->pdu.varbinds.empty());
        return;
    }
    if (param.type == snmp::PduType::Set) {
        EXPECT_EQ(answer->pdu.error_status, snmp::ErrorStatus::NotWritable);
        return;
    }
    EXPECT_EQ(answer->pdu.error_status, 0);
    ASSERT_EQ(answer->pdu.varbinds.size(), 1u);
    EXPECT_EQ(answer->pdu.varbinds.front().value,
              Value::octet_string(std::string(param.value_size, 'x')));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Handle,
    ::testing::Values(HandleCase{"Answered", "pub", 10, Outcome::Answered},
                      HandleCase{"LargerThanMaxPacketSizeBecomesEmptyTooBig", "pub", 1000,
                                 Outcome::TooBig},
                      HandleCase{"UnknownCommunityGetsNoReply", "other", 10, Outcome::NoReply},
                      HandleCase{"MalformedDatagramIsAnError", "pub", 10, Outcome::Error},
                      HandleCase{"SetWaitsForItsTurnAndCommit", "pub", 10, Outcome::Answered,
                                 snmp::PduType::Set}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace quarvel::agent::request

#include <atomic>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/tests/fake_provider.hpp"
#include "agent/request/agent_request_handler.hpp"
#include "agent/runtime/runtime.hpp"
#include "snmp/message.hpp"
#include "snmp/tests/agent_fixture.hpp"

namespace quarvel::agent::request {
namespace {

using snmp::Oid;
using snmp::Value;

const Oid sys_descr_0{1, 3, 6, 1, 2, 1, 1, 1, 0};
const snmp::Bytes engine_id{0x80, 0, 0, 0, 1};

// The configuration of both fixtures: the read and write community "pub" and the smallest
// maxPacketSize.
std::shared_ptr<config::AgentConfig> pub_config() {
    auto config = std::make_shared<config::AgentConfig>();
    config->engine_id = engine_id;
    config->max_packet_size = 484;
    config->read_communities = {snmp::SecretBytes::from_text("pub")};
    config->write_communities = {snmp::SecretBytes::from_text("pub")};
    return config;
}

// Registers `system` as the provider of sysDescr.
RegistrationHandle register_sys_descr(ManagedObjectRegistry& registry,
                                      std::shared_ptr<testing::FakeProvider> system) {
    auto handle = registry.register_claims(
        std::move(system),
        {testing::scalar(*sys_descr_0.parent(),
                         testing::make_syntax(mib::BaseSyntax::OctetString, "OCTET STRING"))});
    return handle.value();
}

AgentRequestHandler make_handler(ManagedObjectRegistry registry,
                                 std::vector<std::shared_ptr<const ReadPreparer>> preparers = {}) {
    return std::move(*AgentRequestHandler::create(
        pub_config(), *snmp::AuthoritativeEngineRuntime::create(engine_id, 1),
        std::make_shared<snmp::testing_agent::MapUsers>(), nullptr, std::move(registry),
        std::move(preparers)));
}

// An SNMPv2c request for sysDescr.0 with request id 42; a SET carries a value, reads NULL.
snmp::Bytes sys_descr_request(std::string_view community, snmp::PduType type) {
    const auto value = type == snmp::PduType::Set ? Value::octet_string("new") : Value::null();
    const snmp::Pdu pdu{.varbinds = {{sys_descr_0, value}},
                        .request_id = 42,
                        .error_status = 0,
                        .error_index = 0,
                        .pdu_type = type};
    return *snmp::message::encode_community_message(
        snmp::SnmpVersion::V2c, snmp::Bytes(community.begin(), community.end()), pdu);
}

// What was handled at once, or the rest of a deferred request run here on a runtime.
Handled finish(Handling handling, snmp::ber::Encoder& out) {
    if (auto* rest = std::get_if<Deferred>(&handling)) {
        auto runtime = *runtime::Runtime::create({.io_threads = 1, .blocking_threads = 1});
        return *runtime->block_on((*rest)(out));
    }
    return std::get<Handled>(std::move(handling));
}

const auto peer = *SocketAddress::from_ip_text("192.0.2.7", 40000);

enum class Outcome : std::uint8_t { Answered, TooBig, NoReply, Error };

struct HandleCase {
    const char* name;
    std::string community;
    std::size_t value_size;
    Outcome outcome;
    snmp::PduType type = snmp::PduType::Get;
};

// A handler over a registry serving sysDescr.0.
class Handle : public ::testing::TestWithParam<HandleCase> {
protected:
    AgentRequestHandler handler(std::size_t value_size) {
        ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 10, 10, 100, 100});
        auto system = std::make_shared<testing::FakeProvider>("system");
        system->set_instances({sys_descr_0});
        system->set(sys_descr_0, Value::octet_string(std::string(value_size, 'x')));
        register_sys_descr(registry, system);
        return make_handler(std::move(registry));
    }
};

// The request path from datagram to reply: answered from the registry, an oversized answer
// replaced by an empty tooBig, an unknown community refused without a reply, a malformed
// datagram an error.
TEST_P(Handle, AnswersRefusesOrFails) {
    const auto& param = GetParam();
    auto datagram = sys_descr_request(param.community, param.type);
    if (param.outcome == Outcome::Error) {
        datagram.resize(datagram.size() / 2);
    }

    const auto handling = handler(param.value_size);
    snmp::ber::Encoder out;
    auto handled = handling.handle(datagram, peer, out);
    // Reads are answered on the calling thread; only a SET waits, run here on a runtime.
    ASSERT_EQ(std::holds_alternative<Deferred>(handled), param.type == snmp::PduType::Set);
    const auto reply = finish(std::move(handled), out);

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

// A preparer that finds work due when told to; the work publishes sysDescr.0, which the registry
// does not list before, so only an answer from a snapshot taken after it holds the value.
class PublishingPreparer final : public ReadPreparer {
public:
    PublishingPreparer(bool due, std::shared_ptr<testing::FakeProvider> system,
                       RegistrationHandle handle)
        : due_(due), system_(std::move(system)), handle_(std::move(handle)) {}

    // ReadPreparer
    std::optional<asio::awaitable<void>> prepare_request(const snmp::Pdu&, const RequestContext&,
                                                         const AgentIndexSnapshot&,
                                                         std::size_t) const override {
        ++asked;
        if (!due_) {
            return std::nullopt;
        }
        return publish();
    }

    mutable std::atomic<int> asked = 0;
    mutable std::atomic<int> prepared = 0;

private:
    asio::awaitable<void> publish() const {
        system_->set_instances({sys_descr_0});
        EXPECT_TRUE(handle_.refresh_instances());
        ++prepared;
        co_return;
    }

    bool due_;
    std::shared_ptr<testing::FakeProvider> system_;
    RegistrationHandle handle_;
};

struct PrepareCase {
    const char* name;
    std::string community;
    snmp::PduType type;
    bool due;
    bool deferred;
    int asked;
    // The answer's sysDescr.0 value; nothing when no reply or no value is checked.
    std::optional<Value> value;
};

class Prepare : public ::testing::TestWithParam<PrepareCase> {};

// Only reads that get a reply ask the preparers; a read with work due waits for it and answers
// from a fresh snapshot, one without is answered at once.
TEST_P(Prepare, ReadsWaitForWhatIsDue) {
    const auto& param = GetParam();
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 10, 10, 100, 100});
    auto system = std::make_shared<testing::FakeProvider>("system");
    system->set(sys_descr_0, Value::octet_string("prepared"));
    auto handle = register_sys_descr(registry, system);
    auto preparer = std::make_shared<PublishingPreparer>(param.due, system, std::move(handle));
    const auto handler = make_handler(std::move(registry), {preparer});

    snmp::ber::Encoder out;
    auto handling = handler.handle(sys_descr_request(param.community, param.type), peer, out);
    EXPECT_EQ(std::holds_alternative<Deferred>(handling), param.deferred);
    const auto reply = finish(std::move(handling), out);

    ASSERT_TRUE(reply);
    EXPECT_EQ(preparer->asked, param.asked);
    EXPECT_EQ(preparer->prepared, param.deferred && param.type != snmp::PduType::Set ? 1 : 0);
    if (!param.value) {
        return;
    }
    ASSERT_TRUE(*reply);
    const auto answer = snmp::message::decode_community_request((*reply)->octets, 65535);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->pdu.varbinds.size(), 1u);
    EXPECT_EQ(answer->pdu.varbinds.front().value, *param.value);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, Prepare,
    ::testing::Values(PrepareCase{"NothingDueIsAnsweredAtOnce", "pub", snmp::PduType::Get, false,
                                  false, 1, Value::no_such_instance()},
                      PrepareCase{"DueWorkRunsThenAFreshSnapshotAnswers", "pub", snmp::PduType::Get,
                                  true, true, 1, Value::octet_string("prepared")},
                      PrepareCase{"DueWorkDelaysAGetNextToo", "pub", snmp::PduType::GetNext, true,
                                  true, 1, std::nullopt},
                      PrepareCase{"RefusedReadAsksNothing", "other", snmp::PduType::Get, true,
                                  false, 0, std::nullopt},
                      PrepareCase{"SetAsksNothing", "pub", snmp::PduType::Set, true, true, 0,
                                  std::nullopt}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace quarvel::agent::request

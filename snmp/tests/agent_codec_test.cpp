/*
 * Tests AgentMessageProcessor::decode_request and encode_response against an agent whose engine
 * time is 1000 seconds and which knows five users, one at each USM level and privacy protocol.
 * Requests are built from a ClientRequest, optionally changed, encoded by client_raw and
 * optionally altered as RawV3 before build. The table-driven ReportOrDrop test checks which USM
 * problems give which Report and which are dropped, opening each Report with open_message. Further
 * tests cover framing and version errors, size limits in both directions, salt counting, encoder
 * reuse and random damage to datagrams.
 */
#include <functional>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "snmp/agent_codec.hpp"
#include "snmp/tests/agent_fixture.hpp"
#include "snmp/tests/hex.hpp"
#include "snmp/tests/sample_pdu.hpp"

namespace quarvel::snmp {
namespace {

using namespace std::chrono_literals;
using namespace testing_agent;
using namespace testing_v3;
using testing_pdu::get_pdu;

// The response every encode test sends, compared field by field after open_message decodes it
// again.
Pdu response_pdu(std::int32_t request_id = 4242) {
    Pdu pdu;
    pdu.pdu_type = PduType::Response;
    pdu.request_id = request_id;
    pdu.varbinds.push_back(
        VarBind{Oid{1, 3, 6, 1, 2, 1, 1, 1, 0}, Value::octet_string("quarvel agent")});
    return pdu;
}

// The users of these tests, derived once per process.
struct Users {
    // Security material for each user is derived from passwords once and shared by every test
    // through get(). The des and des3 users use one password for authentication and privacy.
    AgentUsmSecurityMaterial noauth = derive("noauth", std::nullopt, std::nullopt, "", "");
    AgentUsmSecurityMaterial md5 =
        derive("md5", UsmAuthProtocol::HmacMd5, std::nullopt, "md5password", "");
    AgentUsmSecurityMaterial shaaes = derive("shaaes", UsmAuthProtocol::HmacSha1,
                                             UsmPrivProtocol::Aes128, "shapassword", "aespassword");
    AgentUsmSecurityMaterial des =
        derive("des", UsmAuthProtocol::HmacMd5, UsmPrivProtocol::Des, "despassword", "despassword");
    AgentUsmSecurityMaterial des3 =
        derive("des3", UsmAuthProtocol::HmacMd5, UsmPrivProtocol::TripleDesEde, "3despassword",
               "3despassword");

    // The material a request of this user is built with; "nobody" is unknown to the agent.
    const AgentUsmSecurityMaterial& of(std::string_view user) const {
        if (user == "md5") {
            return md5;
        }
        // "nobody" reuses shaaes's keys, so its requests are real authPriv messages for a user the
        // agent has not been given.
        if (user == "shaaes" || user == "nobody") {
            return shaaes;
        }
        if (user == "des") {
            return des;
        }
        return user == "des3" ? des3 : noauth;
    }

    static const Users& get() {
        // Built on the first call only, so the key derivation runs once per process.
        static const Users users;
        return users;
    }
};

// An agent whose engine time is 1000 seconds, with every test user.
struct Fixture : TestAgent {
    const Users& u = Users::get();
    // 1500 is the agent's maximum message size, which the 1501-octet framing case exceeds.
    // Advancing the seam by 1000 seconds sets the engine time the reports are checked against.
    Fixture() : TestAgent(1500) {
        seam.advance(1000s);
        users->add("noauth", u.noauth);
        users->add("md5", u.md5);
        users->add("shaaes", u.shaaes);
        users->add("des", u.des);
        users->add("des3", u.des3);
    }
    ClientRequest request(std::string_view user, const AgentUsmSecurityMaterial& material) const {
        ClientRequest r;
        r.pdu = get_pdu();
        r.user = std::string(user);
        r.level = material.level();
        r.keys = material.keys ? &*material.keys : nullptr;
        // Taking the time from the agent's runtime puts every unchanged request inside the time
        // window. Keyless users get a null key pointer.
        r.time = static_cast<std::int32_t>(runtime->engine_time());
        return r;
    }
};

enum class Outcome { Accepted, Report, Failure };

// reportable sets the request's reportable flag. kind is read only for a Report outcome and error
// only for a Failure.
struct DecodeCase {
    std::string_view name;
    std::function<Bytes(const Fixture&, bool reportable)> datagram;
    bool reportable;
    Outcome outcome;
    UsmReportKind kind = UsmReportKind::Other;
    std::optional<Error> error = std::nullopt;
    bool report_id_is_msg_id = false; // else the PDU's request-id
};

// Builds a datagram from a request of `user`, changed by `change` before it is built.
std::function<Bytes(const Fixture&, bool)>
from(std::string_view user, std::function<void(const Fixture&, ClientRequest&)> change = {},
     std::function<void(RawV3&)> raw_change = {}) {
    // The user is copied into a std::string because the string_view argument may not outlive the
    // returned function. change acts on the request before it is encoded; raw_change alters fields
    // of the encoded message that client_raw would otherwise keep consistent.
    return [user = std::string(user), change, raw_change](const Fixture& f, bool reportable) {
        ClientRequest r = f.request(user, f.u.of(user));
        r.reportable = reportable;
        if (change) {
            change(f, r);
        }
        RawV3 raw = client_raw(r);
        if (raw_change) {
            raw_change(raw);
        }
        return raw.build();
    };
}

// Silently dropped requests all fail with this one authentication error.
const Error auth_error = Error::authentication();

// Which USM problems are answered with a Report, which Report, and which are dropped.
const DecodeCase decode_cases[] = {
    {"discovery", from("", [](const Fixture&, ClientRequest& r) { r.engine_id.clear(); }), true,
     Outcome::Report, UsmReportKind::UnknownEngineId},
    {"discovery unreportable",
     from("", [](const Fixture&, ClientRequest& r) { r.engine_id.clear(); }),
     false,
     Outcome::Failure,
     {},
     auth_error},
    {"foreign engine ID",
     from("md5", [](const Fixture&, ClientRequest& r) { r.engine_id[9] ^= 1; }), true,
     Outcome::Report, UsmReportKind::UnknownEngineId},
    {"shorter engine ID",
     from("md5", [](const Fixture&, ClientRequest& r) { r.engine_id.pop_back(); }),
     false,
     Outcome::Failure,
     {},
     auth_error},
    {"unknown user claiming privacy", from("nobody"), true, Outcome::Report,
     UsmReportKind::UnknownUser, std::nullopt, true},
    {"unknown user unreportable", from("nobody"), false, Outcome::Failure, {}, auth_error},
    {"authPriv user at authNoPriv",
     from("shaaes", [](const Fixture&, ClientRequest& r) { r.level = SecurityLevel::AuthNoPriv; }),
     true, Outcome::Report, UsmReportKind::UnsupportedSecurityLevel},
    {"authNoPriv user at authPriv",
     from("md5",
          [](const Fixture& f, ClientRequest& r) {
              // Raising md5 to authPriv needs a privacy key as well, so the des user's keys are
              // borrowed.
              r.level = SecurityLevel::AuthPriv;
              r.keys = &*f.u.des.keys;
          }),
     true, Outcome::Report, UsmReportKind::UnsupportedSecurityLevel, std::nullopt, true},
    {"keyless user at authNoPriv unreportable",
     from("noauth",
          [](const Fixture& f, ClientRequest& r) {
              r.level = SecurityLevel::AuthNoPriv;
              r.keys = &*f.u.md5.keys;
          }),
     false,
     Outcome::Failure,
     {},
     auth_error},
    {"wrong MAC",
     from("md5", {},
          [](RawV3& raw) {
              // Both setting seal to nullptr and zeroing a 12-octet field leave a MAC the agent
              // rejects, which gives a WrongDigest report.
              raw.seal = nullptr;
              raw.zero_mac(12);
          }),
     true, Outcome::Report, UsmReportKind::WrongDigest},
    {"11-octet MAC", from("md5", {}, [](RawV3& raw) { raw.zero_mac(11); }), true, Outcome::Report,
     UsmReportKind::WrongDigest},
    {"wrong MAC unreportable",
     from("md5", {}, [](RawV3& raw) { raw.seal = nullptr; }),
     false,
     Outcome::Failure,
     {},
     auth_error},
    {"12-octet DES ciphertext",
     from("des", {}, [](RawV3& raw) { raw.msg_data = tlv(4, Bytes(12)); }), true, Outcome::Report,
     UsmReportKind::DecryptionError, std::nullopt, true},
    {"12-octet DES ciphertext unreportable",
     from("des", {}, [](RawV3& raw) { raw.msg_data = tlv(4, Bytes(12)); }),
     false,
     Outcome::Failure,
     {},
     Error::privacy("invalid DES key or ciphertext length")},
    {"7 octets of privacy parameters",
     from("shaaes", {}, [](RawV3& raw) { raw.priv_params = tlv(4, Bytes(7)); }),
     true,
     Outcome::Failure,
     {},
     Error::privacy("privacy parameters must contain eight octets")},
    {"time 151 seconds ahead",
     from("shaaes", [](const Fixture&, ClientRequest& r) { r.time += 151; }), true, Outcome::Report,
     UsmReportKind::NotInTimeWindow},
    {"time 151 seconds behind",
     from("md5", [](const Fixture&, ClientRequest& r) { r.time -= 151; }), true, Outcome::Report,
     UsmReportKind::NotInTimeWindow},
    {"boots one above", from("des3", [](const Fixture&, ClientRequest& r) { r.boots += 1; }), true,
     Outcome::Report, UsmReportKind::NotInTimeWindow},
    {"late unreportable",
     from("shaaes", [](const Fixture&, ClientRequest& r) { r.time += 151; }),
     false,
     Outcome::Failure,
     {},
     auth_error},
    {"time 150 seconds ahead",
     from("shaaes", [](const Fixture&, ClientRequest& r) { r.time += 150; }), true,
     Outcome::Accepted},
    {"time 150 seconds behind",
     from("des", [](const Fixture&, ClientRequest& r) { r.time -= 150; }), true, Outcome::Accepted},
    {"keyless user at any boots and time",
     from("noauth",
          [](const Fixture&, ClientRequest& r) {
              // The table expects acceptance at any boots and time for this keyless noAuthNoPriv
              // user, so no time-window check applies at that level.
              r.boots = 2147483647;
              r.time = 0;
          }),
     false, Outcome::Accepted},
    {"foreign contextEngineID",
     from("shaaes", [](const Fixture&, ClientRequest& r) { r.context_engine_id = Bytes(10, 7); }),
     true,
     Outcome::Failure,
     {},
     auth_error},
    {"foreign contextEngineID unreportable",
     from("noauth", [](const Fixture&, ClientRequest& r) { r.context_engine_id = Bytes(10, 7); }),
     false,
     Outcome::Failure,
     {},
     auth_error},
    {"noAuthNoPriv with authentication parameters",
     from("noauth", {}, [](RawV3& raw) { raw.zero_mac(12); }),
     true,
     Outcome::Failure,
     {},
     Error::ber_decode("noAuthNoPriv message contains security parameters")},
    {"authNoPriv with privacy parameters",
     from("md5", {}, [](RawV3& raw) { raw.priv_params = tlv(4, Bytes(8)); }),
     true,
     Outcome::Failure,
     {},
     Error::ber_decode("authNoPriv message contains privacy parameters")},
    {"user name not UTF-8",
     from("noauth", {},
          [](RawV3& raw) {
              raw.user = tlv(4, Bytes{0xc3, 0x28});
          }),
     true,
     Outcome::Failure,
     {},
     Error::ber_decode("USM user name is not UTF-8")},
    {"context name not UTF-8",
     from("md5", [](const Fixture&, ClientRequest& r) { r.context_name = "\xff"; }),
     true,
     Outcome::Failure,
     {},
     Error::ber_decode("context name is not UTF-8")},
    {"authPriv with a plaintext scoped PDU",
     from("shaaes", {},
          [](RawV3& raw) { raw.msg_data = scoped_element(agent_engine, "", get_pdu()); }),
     true,
     Outcome::Failure,
     {},
     Error::ber_decode("encrypted scoped PDU is not an OCTET STRING")},
    {"authNoPriv with an OCTET STRING",
     from("md5", {}, [](RawV3& raw) { raw.msg_data = octets("x"); }),
     true,
     Outcome::Failure,
     {},
     Error::ber_decode("plaintext scoped PDU is not a SEQUENCE")},
};

class ReportOrDrop : public testing::TestWithParam<DecodeCase> {};

// One fresh Fixture per case keeps each Report's counter at 1 and the agent's state separate from
// the other cases.
TEST_P(ReportOrDrop, AnswersAsTheUsmRulesSay) {
    const DecodeCase& c = GetParam();
    Fixture f;
    const Bytes datagram = c.datagram(f, c.reportable);
    auto outcome = f.processor->decode_request(datagram);
    if (c.outcome == Outcome::Failure) {
        ASSERT_FALSE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome.error(), *c.error) << c.name << ": " << outcome.error().message();
        return;
    }
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().message();
    if (c.outcome == Outcome::Accepted) {
        ASSERT_TRUE(std::holds_alternative<AgentRequest>(*outcome)) << c.name;
        EXPECT_EQ(std::get<AgentRequest>(*outcome).pdu, get_pdu()) << c.name;
        return;
    }
    ASSERT_TRUE(std::holds_alternative<AgentReport>(*outcome)) << c.name;
    const Bytes& report = std::get<AgentReport>(*outcome).octets;
    // Only time-window Reports are sent at the user's own level with a MAC. Every other Report
    // goes out at noAuthNoPriv with an empty user name.
    const bool authenticated = c.kind == UsmReportKind::NotInTimeWindow;
    // The user name is read back from the datagram because some cases send a name the agent
    // doesn't know or an empty one.
    auto request_envelope = message::parse_v3_envelope(datagram, datagram.size());
    const std::string user(request_envelope->security.user_name.begin(),
                           request_envelope->security.user_name.end());
    // An unknown user yields no material, so keys stays null and open_message is given no keys.
    auto material = f.users->active_user(user);
    const LocalizedKeys* keys = material && material->keys ? &*material->keys : nullptr;
    auto opened = open_message(report, authenticated ? keys : nullptr);
    ASSERT_TRUE(opened.has_value()) << c.name << ": " << opened.error().message();

    EXPECT_EQ(opened->msg_id, 77) << c.name;
    EXPECT_EQ(opened->engine_id, agent_engine);
    EXPECT_EQ(opened->boots, static_cast<std::int32_t>(agent_boots));
    EXPECT_EQ(opened->time, 1000);
    EXPECT_EQ(opened->scoped.context_engine_id, agent_engine);
    EXPECT_TRUE(opened->scoped.context_name.empty());
    const Pdu& pdu = opened->scoped.pdu;
    EXPECT_EQ(pdu.pdu_type, PduType::Report);
    // The cases marked report_id_is_msg_id carry an encrypted PDU the agent cannot decrypt, so the
    // Report echoes the msgID 77 instead of the request-id 4242.
    EXPECT_EQ(pdu.request_id, c.report_id_is_msg_id ? 77 : 4242) << c.name;
    ASSERT_EQ(pdu.varbinds.size(), 1U);
    EXPECT_EQ(pdu.varbinds[0].name, report_oid(c.kind)) << c.name;
    EXPECT_EQ(pdu.varbinds[0].value, Value::counter32(1));
    if (authenticated) {
        EXPECT_EQ(opened->flags, material->level().flag_bits()) << c.name;
        EXPECT_EQ(opened->user, user);
        EXPECT_TRUE(opened->mac_ok) << c.name;
    } else {
        EXPECT_EQ(opened->flags, 0x00) << c.name;
        EXPECT_EQ(opened->user, "");
        EXPECT_TRUE(opened->priv_params.empty());
    }
}

// Test parameter names may hold only letters, digits and underscores, so "11-octet MAC" becomes
// "11_octet_MAC".
INSTANTIATE_TEST_SUITE_P(Usm, ReportOrDrop, testing::ValuesIn(decode_cases), [](const auto& info) {
    std::string name;
    for (char ch : info.param.name) {
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name;
});

// The MAC still checks because the authentication key is the same. The garbled plaintext then
// fails BER decoding, which is an error and not a DecryptionError Report.
TEST(AgentMessageProcessor, DecryptionWithAWrongKeyIsADecodingErrorNotAReport) {
    Fixture f;
    const AgentUsmSecurityMaterial other =
        derive("shaaes", UsmAuthProtocol::HmacSha1, UsmPrivProtocol::Aes128, "shapassword",
               "otherpassword");
    ClientRequest r = f.request("shaaes", f.u.shaaes);
    r.keys = &*other.keys; // same authentication key, another privacy key
    auto outcome = f.processor->decode_request(client_request(r));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), Error::Kind::BerDecode);
}

TEST(AgentMessageProcessor, AcceptedRequestCarriesTheUsmSecurity) {
    Fixture f;
    ClientRequest r = f.request("shaaes", f.u.shaaes);
    r.context_name = "ctx";
    r.msg_id = 31337;
    auto outcome = f.processor->decode_request(client_request(r));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    const auto& request = std::get<AgentRequest>(*outcome);
    EXPECT_EQ(request.pdu, get_pdu());
    EXPECT_EQ(request.version, SnmpVersion::V3);
    EXPECT_EQ(request.message_id, 31337);
    ASSERT_TRUE(request.usm_material);
    EXPECT_EQ(*request.usm_material, f.u.shaaes);
    const auto& usm = std::get<UsmSecurity>(request.security);
    EXPECT_EQ(usm.user_name, "shaaes");
    EXPECT_EQ(usm.context_engine_id, agent_engine);
    EXPECT_EQ(usm.context_name, (Bytes{'c', 't', 'x'}));
    EXPECT_EQ(usm.level, SecurityLevel::AuthPriv);
}

// Scoped PDUs of any size are decrypted, beyond an Ethernet frame too.
TEST(AgentMessageProcessor, LargeEncryptedRequestsAreDecrypted) {
    // An 8000-octet maximum lets the 400-binding request through the size check, so only
    // decryption is tested.
    TestAgent agent(8000);
    agent.seam.advance(1000s);
    const Users& u = Users::get();
    agent.users->add("shaaes", u.shaaes);
    agent.users->add("des", u.des);
    for (std::string_view user : {"shaaes", "des"}) {
        for (std::size_t bindings : {std::size_t{1}, std::size_t{120}, std::size_t{400}}) {
            ClientRequest r;
            r.pdu = get_pdu();
            // Every added binding copies the first one.
            r.pdu.varbinds.resize(bindings, r.pdu.varbinds[0]);
            r.user = std::string(user);
            r.level = SecurityLevel::AuthPriv;
            r.keys = &*u.of(user).keys;
            r.time = 1000;
            auto outcome = agent.processor->decode_request(client_request(r));
            ASSERT_TRUE(outcome.has_value()) << user << " " << bindings;
            EXPECT_EQ(std::get<AgentRequest>(*outcome).pdu, r.pdu) << user << " " << bindings;
        }
    }
}

TEST(AgentMessageProcessor, FramingAndVersionErrors) {
    Fixture f;
    const Bytes community_get = *message::encode_community_message(
        SnmpVersion::V2c, testing_hex::text_octets("public"), get_pdu());
    // The version INTEGER 02 01 01 at offsets 2..4 is replaced with a new encoding. The message
    // length in the single octet out[1] is then rewritten, which works only while the body stays
    // under 128 octets.
    auto with_version = [&](std::int32_t version) {
        Bytes out = community_get;
        auto encoded = integer(version);
        out.erase(out.begin() + 2, out.begin() + 5); // 02 01 01
        out.insert(out.begin() + 2, encoded.begin(), encoded.end());
        out[1] = static_cast<std::uint8_t>(out.size() - 2);
        return out;
    };
    struct Case {
        Bytes datagram;
        std::string_view error;
    };
    // The size limit is checked before any parsing, so 1501 octets fail even though they are
    // nothing but 0x30 bytes.
    const Case cases[] = {
        {Bytes(1501, 0x30), "SNMP message exceeds configured maximum"},
        {Bytes{}, "unexpected end of BER data"},
        {tlv(0x31, integer(3)), "expected SNMP message tag 0x30, received 0x31"},
        {concat({tlv(0x30, integer(3)), Bytes{0}}), "trailing data after SNMP message"},
        {tlv(0x30, octets("x")), "expected version tag 0x02, received 0x04"},
        {with_version(2), "unsupported SNMP version 2"},
        {with_version(-1), "unsupported SNMP version -1"},
        // After the version, the fields of the version's own layout are read on.
        {tlv(0x30, concat({integer(1), octets("public"), integer(0)})), "unsupported PDU tag 0x02"},
        {tlv(0x30, concat({integer(3), integer(0)})),
         "expected SNMPv3 header tag 0x30, received 0x02"},
    };
    for (const auto& c : cases) {
        auto outcome = f.processor->decode_request(c.datagram);
        ASSERT_FALSE(outcome.has_value()) << c.error;
        EXPECT_EQ(outcome.error(), Error::ber_decode(std::string(c.error)));
    }
    // Version 1 rebuilds the unchanged V2c message, which must decode.
    auto community = f.processor->decode_request(with_version(1));
    ASSERT_TRUE(community.has_value());
    const auto& request = std::get<AgentRequest>(*community);
    EXPECT_EQ(request.version, SnmpVersion::V2c);
    EXPECT_EQ(std::get<CommunitySecurity>(request.security).community,
              SecretBytes::from_text("public"));
    EXPECT_FALSE(request.message_id || request.usm_material);
}

TEST(AgentMessageProcessor, MessageOfExactlyTheMaximumIsDecoded) {
    TestAgent agent(484);
    Pdu pdu = get_pdu();
    Bytes exact;
    // The filler grows one octet at a time until the V1 message is exactly 484 octets. The bound
    // of 484 stops the loop if that size is never hit, and the ASSERT then fails.
    for (std::size_t filler = 400; exact.size() != 484 && filler < 484; ++filler) {
        pdu.varbinds[0].value = Value::octet_string(Bytes(filler, 'x'));
        exact = *message::encode_community_message(SnmpVersion::V1, Bytes(8, 'c'), pdu);
    }
    ASSERT_EQ(exact.size(), 484U);
    EXPECT_TRUE(agent.processor->decode_request(exact).has_value());
}

TEST(AgentMessageProcessor, MaximumMessageSizeStartsAt484) {
    TestAgent agent;
    // A maximum of 483 is refused as a configuration error, and 484 is accepted.
    auto small =
        AgentMessageProcessor::with_user_provider_and_runtime(agent.runtime, agent.users, 483);
    ASSERT_FALSE(small.has_value());
    EXPECT_EQ(small.error(), Error::config("maximum SNMP message size must be at least 484 bytes"));
    EXPECT_TRUE(
        AgentMessageProcessor::with_user_provider_and_runtime(agent.runtime, agent.users, 484));
}

// A GET from the parameter's user, decoded.
class Response : public testing::TestWithParam<std::string_view> {
protected:
    void SetUp() override {
        outcome = f.processor->decode_request(client_request(f.request(user, material)));
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    }
    const AgentRequest& request() const { return std::get<AgentRequest>(*outcome); }
    const LocalizedKeys* keys() const { return material.keys ? &*material.keys : nullptr; }

    Fixture f;
    const std::string user{GetParam()};
    // A reference into the Users singleton, chosen by the test parameter.
    const AgentUsmSecurityMaterial& material = f.u.of(user);
    // Result has no default state, so it starts as an error that SetUp replaces.
    Result<AgentDecodeOutcome> outcome = std::unexpected(Error::authentication());
};

// The manager can check, decrypt and read the response at the user's own level.
TEST_P(Response, IsEncodedForTheUser) {
    // After two more seconds the response must carry engine time 1002.
    f.seam.advance(2s);
    auto octets = f.processor->encode_response(request(), response_pdu());
    ASSERT_TRUE(octets.has_value()) << octets.error().message();
    auto opened = open_message(*octets, keys());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ(opened->flags, material.level().flag_bits()); // no reportable bit
    EXPECT_EQ(opened->mac_ok, material.keys.has_value());
    EXPECT_EQ(opened->user, user);
    EXPECT_EQ(opened->msg_id, 77);
    EXPECT_EQ(opened->engine_id, agent_engine);
    EXPECT_EQ(opened->boots, 5);
    EXPECT_EQ(opened->time, 1002);
    EXPECT_EQ(opened->scoped.pdu, response_pdu());
}

// An encoder reused from an earlier, larger answer holds exactly the new message.
TEST_P(Response, IsEncodedIntoAReusedEncoder) {
    // The first, 900-octet answer grows the encoder. The second result must hold only the new
    // message, with nothing left over from the first.
    ber::Encoder out;
    Pdu big = response_pdu();
    big.varbinds[0].value = Value::octet_string(Bytes(900, 'x'));
    ASSERT_TRUE(f.processor->encode_response(request(), big, out).has_value());
    auto octets = f.processor->encode_response(request(), response_pdu(), out);
    ASSERT_TRUE(octets.has_value()) << octets.error().message();
    EXPECT_EQ(octets->size(), out.size());
    auto opened = open_message(*octets, keys());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ(opened->mac_ok, material.keys.has_value());
    EXPECT_EQ(opened->scoped.pdu, response_pdu());
}

INSTANTIATE_TEST_SUITE_P(Users, Response,
                         testing::Values("noauth", "md5", "shaaes", "des", "des3"));

// Salts on the wire, most significant octet first, from a counter every SNMPv3 answer advances.
TEST(AgentMessageProcessor, SaltsCountUpAcrossResponsesAndTimeWindowReports) {
    Fixture f;
    auto request_of = [&](std::string_view user, std::int32_t time_offset = 0) {
        ClientRequest r = f.request(user, f.u.of(user));
        r.time += time_offset;
        return client_request(r);
    };
    auto respond = [&](std::string_view user) {
        auto outcome = f.processor->decode_request(request_of(user));
        auto octets =
            f.processor->encode_response(std::get<AgentRequest>(*outcome), response_pdu());
        return open_message(*octets, f.u.of(user).keys ? &*f.u.of(user).keys : nullptr)
            ->priv_params;
    };
    using testing_hex::hex;
    EXPECT_EQ(respond("shaaes"), hex("1122334455667788"));
    EXPECT_EQ(respond("shaaes"), hex("1122334455667789"));
    EXPECT_TRUE(respond("noauth").empty()); // takes 0x..8a
    EXPECT_EQ(respond("des"), hex("112233445566778b"));
    auto late = f.processor->decode_request(request_of("shaaes", 500)); // takes 0x..8c
    ASSERT_TRUE(std::holds_alternative<AgentReport>(*late));
    EXPECT_EQ(open_message(std::get<AgentReport>(*late).octets, &*f.u.shaaes.keys)->priv_params,
              hex("112233445566778c"));
    auto unknown = f.processor->decode_request(request_of("nobody")); // leaves the counter
    ASSERT_TRUE(std::holds_alternative<AgentReport>(*unknown));
    EXPECT_EQ(respond("des3"), hex("000000055566778d")); // boots, then the counter's low half
}

// Copying the decoded request lets each refusal change just one field.
TEST(AgentMessageProcessor, EncodeResponseRefusals) {
    Fixture f;
    auto outcome = f.processor->decode_request(client_request(f.request("md5", f.u.md5)));
    const auto request = std::get<AgentRequest>(*outcome);

    AgentRequest no_id = request;
    no_id.message_id.reset();
    EXPECT_EQ(f.processor->encode_response(no_id, response_pdu()).error(),
              Error::ber_encode("SNMPv3 request has no message ID"));
    AgentRequest no_material = request;
    no_material.usm_material.reset();
    EXPECT_EQ(f.processor->encode_response(no_material, response_pdu()).error(),
              Error::authentication());
    AgentRequest bad_context = request;
    std::get<UsmSecurity>(bad_context.security).context_name = {0xff};
    EXPECT_EQ(f.processor->encode_response(bad_context, response_pdu()).error(),
              Error::ber_decode("context name is not UTF-8"));

    Pdu big = response_pdu();
    // A 1500-octet value makes the whole message larger than the agent's 1500-octet maximum.
    big.varbinds[0].value = Value::octet_string(Bytes(1500, 'x'));
    auto too_large = f.processor->encode_response(request, big);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error().kind(), Error::Kind::MessageTooLarge);
}

// The size limit counts the whole message: M octets pass, M + 1 fail naming both numbers.
TEST(AgentMessageProcessor, ResponseOneOctetOverTheMaximumIsTooLarge) {
    // The probe's default maximum admits the measured response. Agents built with that exact
    // length, and with one octet less, then show the limit counting the whole message.
    TestAgent probe;
    auto outcome = probe.processor->decode_request(*message::encode_community_message(
        SnmpVersion::V2c, testing_hex::text_octets("public"), get_pdu()));
    const auto& request = std::get<AgentRequest>(*outcome);
    Pdu response = response_pdu();
    response.varbinds[0].value = Value::octet_string(Bytes(600, 'x'));
    const std::size_t length = probe.processor->encode_response(request, response)->size();

    TestAgent exact(length);
    EXPECT_TRUE(exact.processor->encode_response(request, response).has_value());
    TestAgent short_by_one(length - 1);
    auto refused = short_by_one.processor->encode_response(request, response);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error::message_too_large(length, length - 1));
    EXPECT_EQ(refused.error().message(),
              fmt::format("encoded SNMP message is {} bytes, exceeding configured maximum {}",
                          length, length - 1));
}

// An SNMPv3 response must fit the requester's msgMaxSize as well as the agent's maximum (1500).
TEST(AgentMessageProcessor, ResponseFitsTheRequestersMaxSizeToo) {
    Fixture f;
    Pdu response = response_pdu();
    response.varbinds[0].value = Value::octet_string(Bytes(600, 'x'));
    // Each request differs only in msgMaxSize, and the length is measured with 65507, which is not
    // the binding limit.
    const auto request_with = [&](std::int32_t max_size) {
        ClientRequest r = f.request("md5", f.u.md5);
        r.max_size = max_size;
        return std::get<AgentRequest>(*f.processor->decode_request(client_request(r)));
    };
    const std::size_t length = f.processor->encode_response(request_with(65507), response)->size();
    struct Case {
        std::int32_t max_size;
        std::optional<std::size_t> exceeded; // the limit named when the response is too large
    };
    const auto announced = static_cast<std::int32_t>(length);
    // The limit named in the error is the smaller of msgMaxSize and the agent's 1500. So 484 names
    // 484, while 2147483647 passes because the response is under 1500.
    for (const auto& c : {Case{announced, std::nullopt}, Case{announced - 1, length - 1},
                          Case{484, 484}, Case{2147483647, std::nullopt}}) {
        const auto request = request_with(c.max_size);
        // The decoded request keeps the msgMaxSize exactly as sent.
        EXPECT_EQ(request.max_message_size, static_cast<std::size_t>(c.max_size));
        auto encoded = f.processor->encode_response(request, response);
        if (c.exceeded) {
            EXPECT_EQ(encoded.error(), Error::message_too_large(length, *c.exceeded)) << c.max_size;
        } else {
            EXPECT_TRUE(encoded.has_value()) << c.max_size;
        }
    }
}

// Whatever arrives, decode_request answers with a request, a Report or one of three error kinds.
TEST(AgentMessageProcessor, MangledDatagramsFailOnlyWithTheThreeKinds) {
    Fixture f;
    std::vector<Bytes> seeds;
    for (std::string_view user : {"noauth", "md5", "shaaes", "des", "des3", "nobody"}) {
        seeds.push_back(client_request(f.request(user, f.u.of(user))));
    }
    // A fixed seed makes the 4000 rounds repeatable. Each round applies 1 to 3 edits: a bit flip,
    // a truncation, an inserted octet or an overwritten octet.
    std::mt19937 random(12345);
    for (int round = 0; round < 4000; ++round) {
        Bytes datagram = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 3);
        // A truncation can empty the datagram, and the check stops before random() %
        // datagram.size() would divide by zero.
        for (int e = 0; e < edits && !datagram.empty(); ++e) {
            const std::size_t at = random() % datagram.size();
            switch (random() % 4) {
            case 0:
                datagram[at] ^= static_cast<std::uint8_t>(1U << (random() % 8));
                break;
            case 1:
                datagram.resize(at);
                break;
            case 2:
                datagram.insert(datagram.begin() + static_cast<std::ptrdiff_t>(at),
                                static_cast<std::uint8_t>(random()));
                break;
            default:
                datagram[at] = static_cast<std::uint8_t>(random());
                break;
            }
        }
        auto outcome = f.processor->decode_request(datagram);
        // Only failures are checked. Any request or Report that comes out of a damaged datagram is
        // allowed.
        if (!outcome) {
            const auto kind = outcome.error().kind();
            EXPECT_TRUE(kind == Error::Kind::BerDecode || kind == Error::Kind::Authentication ||
                        kind == Error::Kind::Privacy)
                << outcome.error().message();
        }
    }
}

} // namespace
} // namespace quarvel::snmp

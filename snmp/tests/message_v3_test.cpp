/*
 * Tests SNMPv3 handling in three parts: parse_v3_envelope, decode_scoped and encode_v3_message.
 * The parser is fed messages that RawV3 builds field by field from valid_raw, with one field
 * altered per case, so each expected error names that field. keys_for derives LocalizedKeys once
 * per protocol pair and caches them in a static map for the whole run. parameters_for stores the
 * address of those keys, so the cache must outlive each parameter set. The encoding tests read
 * their own output back through the parser, usm::authenticate, usm::decrypt and decode_scoped.
 */
#include <functional>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "snmp/message_v3.hpp"
#include "snmp/tests/hex.hpp"
#include "snmp/tests/sample_pdu.hpp"
#include "snmp/tests/v3_builder.hpp"

namespace quarvel::snmp {
namespace {

using testing_hex::hex;
using testing_hex::lower_hex;
using testing_pdu::get_pdu;
using namespace testing_v3;

// All keys are localized to this engine ID, and every message here names it, so changing it
// changes every derived key.
const Bytes engine_id = hex("80001f888001020304");

// A message that parses, with one field changed by `change`.
RawV3 valid_raw() {
    // valid_raw sets boots 3 and time 100, which the offset test checks. It leaves msgID and flags
    // at RawV3's defaults.
    RawV3 raw;
    raw.set_engine(engine_id, 3, 100);
    raw.user = octets("user");
    // msg_data is an unencrypted scoped PDU with an empty context name.
    raw.msg_data = scoped_element(engine_id, "", get_pdu());
    return raw;
}

struct EnvelopeCase {
    std::string_view name;
    std::function<void(RawV3&)> change;
    std::string_view error; // empty: parses
};

TEST(ParseV3Envelope, RefusesEachMalformedField) {
    // set builds a mutator that assigns a raw element to any Bytes member through a pointer to
    // member. It captures value by copy, so each case owns its octets.
    const auto set = [](Bytes RawV3::*field, Bytes value) {
        return [field, value](RawV3& raw) {
            raw.*field = value;
        };
    };
    // Boundaries: a maximum size of 483 is refused and 484 accepted. Among the flag values, 0x02,
    // 0x06 and 0x08 are refused while 0x07 parses. The encoding tests show bits 0x01 and 0x02
    // track authentication and privacy and 0x04 marks reportable PDUs.
    const EnvelopeCase cases[] = {
        {"valid", [](RawV3&) {}, ""},
        {"outer tag", [](RawV3& r) { r.message_tag = 0x31; },
         "expected SNMPv3 message tag 0x30, received 0x31"},
        {"after message", set(&RawV3::trailing, Bytes{0}), "trailing data after SNMPv3 message"},
        {"version tag", set(&RawV3::version, octets("3")),
         "expected version tag 0x02, received 0x04"},
        {"version 1", set(&RawV3::version, integer(1)), "expected SNMPv3, received version 1"},
        {"msgID -1", set(&RawV3::msg_id, integer(-1)), "negative SNMPv3 message ID"},
        {"max 483", set(&RawV3::max_size, integer(483)), "invalid SNMPv3 maximum message size"},
        {"max 484", set(&RawV3::max_size, integer(484)), ""},
        {"flags empty", set(&RawV3::flags, octets("")), "SNMPv3 flags must contain one octet"},
        {"flags two", set(&RawV3::flags, octets("ab")), "SNMPv3 flags must contain one octet"},
        {"flags 0x02", [](RawV3& r) { r.set_flags(0x02); }, "invalid SNMPv3 message flags"},
        {"flags 0x06", [](RawV3& r) { r.set_flags(0x06); }, "invalid SNMPv3 message flags"},
        {"flags 0x08", [](RawV3& r) { r.set_flags(0x08); }, "invalid SNMPv3 message flags"},
        {"flags 0x07", [](RawV3& r) { r.set_flags(0x07); }, ""},
        {"model 1", set(&RawV3::model, integer(1)), "unsupported security model 1"},
        {"header extra", set(&RawV3::header_extra, integer(0)), "trailing data in SNMPv3 header"},
        {"security tag", [](RawV3& r) { r.security_tag = 0x30; },
         "expected security parameters tag 0x04, received 0x30"},
        {"security extra", set(&RawV3::security_extra, Bytes{5, 0}),
         "trailing data in security parameters"},
        {"boots -1", set(&RawV3::boots, integer(-1)), "negative SNMP engine time values"},
        {"time -1", set(&RawV3::time, integer(-1)), "negative SNMP engine time values"},
        {"user tag", set(&RawV3::user, integer(0)), "expected USM user tag 0x04, received 0x02"},
        {"usm extra", set(&RawV3::usm_extra, octets("")), "trailing fields in USM parameters"},
        {"no msgData", set(&RawV3::msg_data, Bytes{}), "unexpected end of BER data"},
        {"message extra", set(&RawV3::message_extra, integer(0)),
         "trailing data in SNMPv3 message"},
    };
    for (const auto& c : cases) {
        // Every case starts from a fresh valid message, so one case's change never leaks into the
        // next.
        RawV3 raw = valid_raw();
        c.change(raw);
        const Bytes datagram = raw.build();
        auto envelope = message::parse_v3_envelope(datagram, datagram.size());
        if (c.error.empty()) {
            EXPECT_TRUE(envelope.has_value()) << c.name << ": " << envelope.error().message();
        } else {
            ASSERT_FALSE(envelope.has_value()) << c.name;
            // The whole Error is compared, kind and text, not just the message.
            EXPECT_EQ(envelope.error(), Error::ber_decode(std::string(c.error))) << c.name;
        }
    }
}

TEST(ParseV3Envelope, SizeLimitComesFirstAndOffsetsAreAbsolute) {
    RawV3 raw = valid_raw();
    // Twelve known characters in the authentication field let the test read them back through the
    // reported offsets.
    raw.auth_params = octets("0123456789ab");
    const Bytes datagram = raw.build();
    // One octet over the limit fails with the size error before any field is examined.
    EXPECT_EQ(message::parse_v3_envelope(datagram, datagram.size() - 1).error(),
              Error::ber_decode("SNMP message exceeds configured maximum"));
    auto envelope = message::parse_v3_envelope(datagram, datagram.size());
    ASSERT_TRUE(envelope.has_value());
    const auto& sp = envelope->security;
    // auth_start and auth_end are offsets into the whole datagram, not into the
    // security-parameters element, so they can index the received buffer directly.
    EXPECT_EQ(std::string(datagram.begin() + sp.auth_start, datagram.begin() + sp.auth_end),
              "0123456789ab");
    // 77 and 0x04 are RawV3's defaults, since valid_raw sets neither field.
    EXPECT_EQ(envelope->msg_id, 77);
    EXPECT_EQ(envelope->msg_flags, 0x04);
    EXPECT_EQ(envelope->msg_data.tag, ber::tag::Sequence);
    EXPECT_EQ(Bytes(sp.engine_id.begin(), sp.engine_id.end()), engine_id);
    EXPECT_EQ(sp.engine_boots, 3);
    EXPECT_EQ(sp.engine_time, 100);
}

TEST(DecodeScoped, IgnoresOctetsAfterTheElementButNotInside) {
    const Bytes element = scoped_element(engine_id, "ctx", get_pdu());
    // Octets after the scoped element are ignored, but an extra field inside it is refused, as the
    // first case below shows.
    auto scoped = message::decode_scoped(concat({element, Bytes{1, 2, 3}}));
    ASSERT_TRUE(scoped.has_value()) << scoped.error().message();
    EXPECT_EQ(scoped->context_engine_id, engine_id);
    EXPECT_EQ(scoped->context_name, (Bytes{'c', 't', 'x'}));
    EXPECT_EQ(scoped->pdu, get_pdu());

    const Bytes pdu = *message::encode_pdu(get_pdu());
    struct Case {
        Bytes octets;
        std::string_view error;
    };
    // Each case breaks one step of the decoder's walk: an extra field after the PDU, the outer
    // tag, the context-name tag and the context-engine-ID tag.
    const Case cases[] = {
        {tlv(ber::tag::Sequence, concat({tlv(4, engine_id), octets(""), pdu, integer(0)})),
         "trailing data in scoped PDU"},
        {tlv(ber::tag::OctetString, engine_id), "expected scoped PDU tag 0x30, received 0x04"},
        {tlv(ber::tag::Sequence, concat({tlv(4, engine_id), integer(0), pdu})),
         "expected context name tag 0x04, received 0x02"},
        {tlv(ber::tag::Sequence, concat({integer(0)})),
         "expected context engine ID tag 0x04, received 0x02"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message::decode_scoped(c.octets).error(),
                  Error::ber_decode(std::string(c.error)));
    }
}

// Keys for every protocol pair, derived once.
const LocalizedKeys& keys_for(UsmAuthProtocol auth, std::optional<UsmPrivProtocol> priv) {
    // The cache key uses -1 when there is no privacy protocol. std::map nodes do not move on
    // insertion, so references returned earlier stay valid as new pairs are added.
    static std::map<std::pair<int, int>, LocalizedKeys> cache;
    auto& slot = cache[{static_cast<int>(auth), priv ? static_cast<int>(*priv) : -1}];
    // An empty auth_key marks a slot operator[] has just created, so derivation runs only once per
    // pair.
    if (slot.auth_key.empty()) {
        auto credentials =
            UsmCredentials::authenticated("user", auth, SecretBytes::from_text("authpass1"));
        if (priv) {
            credentials =
                std::move(credentials).with_privacy(*priv, SecretBytes::from_text("privpass1"));
        }
        slot = **LocalizedKeys::derive(credentials, engine_id);
    }
    return slot;
}

const Bytes context_name = {'c', 't', 'x'};

// A message to "user" in context "ctx" at the level of the keys.
V3MessageParameters parameters_for(const Pdu& pdu, const LocalizedKeys& keys) {
    // The level follows whether the keys carry a privacy protocol. Engine boots and time are both
    // 1, and msgID and salt keep their defaults unless a test sets them.
    return V3MessageParameters{
        .pdu = pdu,
        .engine = {engine_id, 1, 1},
        .level = keys.priv_protocol ? SecurityLevel::AuthPriv : SecurityLevel::AuthNoPriv,
        .user_name = "user",
        .context_name = context_name,
        .max_message_size = 1500,
        .keys = &keys,
    };
}

struct LevelCase {
    UsmAuthProtocol auth;
    std::optional<UsmPrivProtocol> priv;
};

class EncodeV3 : public testing::TestWithParam<LevelCase> {};

// A receiver finds the MAC over the zeroed field, the salt on the wire, and the scoped PDU.
TEST_P(EncodeV3, AuthenticatesEncryptsAndReadsBack) {
    const auto& c = GetParam();
    const LocalizedKeys& keys = keys_for(c.auth, c.priv);
    const Pdu pdu = get_pdu(PduType::GetNext);
    const usm::Salt salt{9, 8, 7, 6, 5, 4, 3, 2};
    V3MessageParameters parameters = parameters_for(pdu, keys);
    // Boots 7 and time 1234 must match the values passed to usm::decrypt below, since decryption
    // needs them as well as the salt.
    parameters.engine = {engine_id, 7, 1234};
    parameters.salt = salt;
    parameters.msg_id = 99;
    auto message = message::encode_v3_message(parameters);
    ASSERT_TRUE(message.has_value()) << message.error().message();
    auto envelope = message::parse_v3_envelope(*message, message->size());
    ASSERT_TRUE(envelope.has_value()) << envelope.error().message();
    const auto& sp = envelope->security;
    // GetNext is reportable, so the flags are 0x05 with authentication only and 0x07 with privacy
    // as well.
    EXPECT_EQ(envelope->msg_flags, c.priv ? 0x07 : 0x05);
    EXPECT_EQ(envelope->msg_id, 99);
    EXPECT_EQ(std::string(sp.user_name.begin(), sp.user_name.end()), "user");

    // The receiver's check is repeated by hand: the MAC field is zeroed at its absolute offsets
    // and the whole message is authenticated again, and the result must equal the MAC carried in
    // the message.
    Bytes zeroed = *message;
    std::fill(zeroed.begin() + sp.auth_start, zeroed.begin() + sp.auth_end, 0);
    EXPECT_EQ(
        lower_hex(usm::authenticate(keys.auth_protocol, keys.auth_key.bytes(), zeroed).bytes()),
        lower_hex(sp.auth_params));
    EXPECT_EQ(sp.auth_params.size(), mac_length(c.auth));

    // With privacy, msg_data content is ciphertext. Without it, the content is the scoped PDU's
    // fields without their header, so they are wrapped in a Sequence again before decode_scoped.
    Bytes plaintext(envelope->msg_data.content.begin(), envelope->msg_data.content.end());
    if (c.priv) {
        // The salt given in the parameters must appear unchanged as the privacy parameters.
        EXPECT_EQ(lower_hex(sp.priv_params), lower_hex(salt));
        auto decrypted =
            usm::decrypt(*c.priv, keys.priv_key.bytes(), plaintext, 7, 1234, sp.priv_params);
        ASSERT_TRUE(decrypted.has_value());
        plaintext = *decrypted;
    } else {
        EXPECT_TRUE(sp.priv_params.empty());
        plaintext = tlv(ber::tag::Sequence, plaintext);
    }
    auto scoped = message::decode_scoped(plaintext);
    ASSERT_TRUE(scoped.has_value()) << scoped.error().message();
    EXPECT_EQ(scoped->pdu, pdu);
    EXPECT_EQ(scoped->context_engine_id, engine_id);
    EXPECT_EQ(scoped->context_name, context_name);
}

// Each authentication protocol is tested without privacy, and each privacy protocol once, paired
// with some authentication protocol.
INSTANTIATE_TEST_SUITE_P(
    Protocols, EncodeV3,
    testing::Values(LevelCase{UsmAuthProtocol::HmacMd5, std::nullopt},
                    LevelCase{UsmAuthProtocol::HmacSha1, std::nullopt},
                    LevelCase{UsmAuthProtocol::HmacSha224, std::nullopt},
                    LevelCase{UsmAuthProtocol::HmacSha256, std::nullopt},
                    LevelCase{UsmAuthProtocol::HmacSha384, std::nullopt},
                    LevelCase{UsmAuthProtocol::HmacSha512, std::nullopt},
                    LevelCase{UsmAuthProtocol::HmacMd5, UsmPrivProtocol::Des},
                    LevelCase{UsmAuthProtocol::HmacMd5, UsmPrivProtocol::TripleDesEde},
                    LevelCase{UsmAuthProtocol::HmacSha1, UsmPrivProtocol::Aes128},
                    LevelCase{UsmAuthProtocol::HmacSha256, UsmPrivProtocol::Aes192},
                    LevelCase{UsmAuthProtocol::HmacSha512, UsmPrivProtocol::Aes256}));

TEST(EncodeV3, FlagsFollowLevelAndPduType) {
    const LocalizedKeys& keys = keys_for(UsmAuthProtocol::HmacSha1, std::nullopt);
    struct Case {
        PduType type;
        SecurityLevel level;
        std::uint8_t flags;
        std::string_view user;
    };
    // Response, Report and V2Trap leave the reportable bit 0x04 clear, while Inform and GetBulk
    // set it. At NoAuthNoPriv the user name is empty and bit 0x01 is clear.
    const Case cases[] = {
        {PduType::Response, SecurityLevel::AuthNoPriv, 0x01, "user"},
        {PduType::Report, SecurityLevel::NoAuthNoPriv, 0x00, ""},
        {PduType::V2Trap, SecurityLevel::AuthNoPriv, 0x01, "user"},
        {PduType::Inform, SecurityLevel::AuthNoPriv, 0x05, "user"},
        {PduType::GetBulk, SecurityLevel::NoAuthNoPriv, 0x04, ""},
    };
    for (const auto& c : cases) {
        const Pdu pdu = get_pdu(c.type);
        V3MessageParameters parameters = parameters_for(pdu, keys);
        parameters.level = c.level;
        parameters.user_name = c.user;
        // 4294967295 is the largest 32-bit unsigned value, above what the message may carry.
        parameters.max_message_size = 4294967295;
        auto message = message::encode_v3_message(parameters);
        ASSERT_TRUE(message.has_value());
        auto envelope = message::parse_v3_envelope(*message, message->size());
        ASSERT_TRUE(envelope.has_value());
        EXPECT_EQ(envelope->msg_flags, c.flags);
        EXPECT_EQ(
            std::string(envelope->security.user_name.begin(), envelope->security.user_name.end()),
            c.user);
        // msgMaxSize is capped at 2147483647.
        EXPECT_NE(lower_hex(*message).find("02047fffffff"), std::string::npos);
    }
}

// An authenticated message must parse, so its encoding refuses what the decoder refuses; a
// noAuthNoPriv message is written as given.
TEST(EncodeV3, RefusesMissingKeysAndUndecodableHeaders) {
    const LocalizedKeys& auth_only = keys_for(UsmAuthProtocol::HmacMd5, std::nullopt);
    const LocalizedKeys& with_priv = keys_for(UsmAuthProtocol::HmacMd5, UsmPrivProtocol::Des);
    const Pdu pdu = get_pdu();
    struct Case {
        std::string_view name;
        std::function<void(V3MessageParameters&)> change;
        std::optional<Error> error;
    };
    // Missing keys fail as configuration errors. Authenticated headers the parser would refuse
    // fail with the parser's own text. At NoAuthNoPriv a negative msgID is still written, and 484
    // passes, matching the decoder's lower bound.
    const Case cases[] = {
        {"no keys", [](auto& p) { p.keys = nullptr; }, Error::config("missing localized keys")},
        {"no privacy key", [&](auto& p) { p.keys = &auth_only; },
         Error::config("missing privacy protocol")},
        {"negative msgID", [](auto& p) { p.msg_id = -1; },
         Error::ber_decode("negative SNMPv3 message ID")},
        {"maximum size 483", [](auto& p) { p.max_message_size = 483; },
         Error::ber_decode("invalid SNMPv3 maximum message size")},
        {"negative engine time", [](auto& p) { p.engine.engine_time = -1; },
         Error::ber_decode("negative SNMP engine time values")},
        {"unauthenticated, negative msgID",
         [](auto& p) {
             p.level = SecurityLevel::NoAuthNoPriv;
             p.keys = nullptr;
             p.msg_id = -1;
         },
         std::nullopt},
        {"maximum size 484", [](auto& p) { p.max_message_size = 484; }, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case starts from privacy keys and msgID 1, so only its own change decides the
        // outcome.
        V3MessageParameters parameters = parameters_for(pdu, with_priv);
        parameters.msg_id = 1;
        c.change(parameters);
        auto message = message::encode_v3_message(parameters);
        if (c.error) {
            EXPECT_EQ(message.error(), *c.error) << c.name;
        } else {
            EXPECT_TRUE(message.has_value()) << c.name;
        }
    }
}

// Encoding into an Encoder that already holds octets puts the message in front of them, and a
// failed encoding leaves them as they were.
TEST(EncodeV3, WritesInFrontOfWhatTheEncoderHolds) {
    const LocalizedKeys& keys = keys_for(UsmAuthProtocol::HmacSha256, UsmPrivProtocol::Des);
    const Pdu pdu = get_pdu();
    const V3MessageParameters parameters = parameters_for(pdu, keys);
    // The message encoded alone is the reference for the bytes written into the non-empty Encoder.
    const Bytes alone = *message::encode_v3_message(parameters);
    ber::Encoder out;
    out.put_octets(Bytes{1, 2, 3});
    ASSERT_TRUE(message::encode_v3_message(out, parameters).has_value());
    // The new message lands before the three octets already in the Encoder rather than after them.
    EXPECT_EQ(lower_hex(out.bytes()), lower_hex(concat({alone, Bytes{1, 2, 3}})));

    V3MessageParameters keyless = parameters;
    keyless.keys = nullptr;
    out.clear();
    out.put_octets(Bytes{1, 2, 3});
    // Without keys the encoding fails. The check after it shows the Encoder is left holding only
    // its earlier octets.
    EXPECT_FALSE(message::encode_v3_message(out, keyless).has_value());
    EXPECT_EQ(lower_hex(out.bytes()), "010203");
}

} // namespace
} // namespace quarvel::snmp

/*
 * Tests the SNMPv1/v2c codec in four ways: decode_community_request on hand-built datagrams, round
 * trips through encode_community_message, check_set_values, and encode_pdu. The builders at the
 * top join complete BER elements. Each refusal case can therefore alter one field of an otherwise
 * valid Get message and expect the error that names that field. decode_failure turns a decode
 * result into its detail text, so parameterized cases compare exact strings while also checking
 * the error kind. The encoding tests pin exact hex output and show that a reused ber::Encoder
 * produces identical bytes after clear().
 */
#include <gtest/gtest.h>

#include "snmp/message.hpp"
#include "snmp/tests/hex.hpp"

namespace quarvel::snmp::message {
namespace {

using testing_hex::hex;
using testing_hex::to_hex;

// Small builders for hand-made messages: each returns complete elements.
Bytes cat(std::initializer_list<Bytes> parts) {
    // Only concatenates elements that are already encoded and adds no header of its own, so
    // callers wrap the result with tlv when a constructed element is wanted.
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}
// The tag and the length header come from ber::encode_tlv over the joined parts, so any length
// form the encoder needs, such as for a 256-octet community, is written there and not by the
// tests.
Bytes tlv(std::uint8_t tag, std::initializer_list<Bytes> parts) {
    return ber::encode_tlv(tag, cat(parts));
}
// The encoded integer is taken unchecked, as every integer a test passes here is expected to
// encode.
Bytes integer(std::int32_t value) {
    return *ber::encode_value(Value::integer(value));
}
// The count, not the content, matters in these tests: it reaches length limits such as 0, 255 and
// 256 octets, and the content is filled with the default octet.
Bytes octets(std::size_t count, std::uint8_t octet = 'c') {
    return ber::encode_tlv(0x04, Bytes(count, octet));
}
// Every binding shares one fixed OID element and takes its value element verbatim from hex, so
// value tags can be placed on the wire without building a Value first.
Bytes binding(std::string_view value_hex) {
    return tlv(0x30, {hex("06 03 2B 06 01"), hex(value_hex)});
}
// The request ID is fixed at 7, and status and index fill the two INTEGER slots after it. The Bulk
// cases show that a GET-BULK (0xA5) reads those slots as its two repetition parameters.
Bytes pdu(std::uint8_t tag, std::int32_t status, std::int32_t index,
          std::initializer_list<Bytes> bindings) {
    return tlv(tag, {integer(7), integer(status), integer(index), tlv(0x30, bindings)});
}
// community is a complete element rather than raw octets, so a refusal case can give it the wrong
// tag or length.
Bytes message(std::int32_t version, const Bytes& community, const Bytes& pdu_element) {
    return tlv(0x30, {integer(version), community, pdu_element});
}
// The default version 1 decodes as V2c, as the first test below shows; the TrapPdu case passes 0
// for a V1 message.
Bytes get(std::int32_t version = 1) {
    return message(version, octets(6), pdu(0xA0, 0, 0, {binding("05 00")}));
}

// The BerDecode text of decoding `datagram`, or "" when it decodes.
std::string decode_failure(const Bytes& datagram, std::size_t maximum = 65535) {
    // The default maximum of 65535 is larger than any datagram built in this file, so only the
    // size test reaches the limit.
    auto decoded = decode_community_request(datagram, maximum);
    if (decoded) {
        return "";
    }
    // An error of any other kind fails the test here, but its detail is still returned, so the
    // caller's comparison also reports it.
    EXPECT_EQ(decoded.error().kind(), Error::Kind::BerDecode);
    return std::string(decoded.error().detail());
}

// The community starts at offset 7: the outer header 30 26 takes two octets, the version 02 01 01
// takes three, and the community header 04 06 takes two.
TEST(CommunityRequest, DecodesAGetAndReencodesItByteForByte) {
    const Bytes datagram = hex("30 26 02 01 01 04 06 70 75 62 6C 69 63 A0 19 02 01 01 02 01 00 02 "
                               "01 00 30 0E 30 0C 06 08 2B 06 01 02 01 01 01 00 05 00");
    auto decoded = decode_community_request(datagram, datagram.size());
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->version, SnmpVersion::V2c);
    // A pointer comparison rather than a value comparison proves that community views the input
    // buffer, so the decoded request must not outlive datagram.
    EXPECT_EQ(decoded->community.data(), datagram.data() + 7) << "community must borrow";
    EXPECT_EQ(to_hex(decoded->community), "70 75 62 6C 69 63");
    // The Pdu is built as bindings, request ID, error status, error index and type, matching how
    // the decoder filled the fields from the datagram.
    const Pdu expected{{{Oid{1, 3, 6, 1, 2, 1, 1, 1, 0}, Value::null()}}, 1, 0, 0, PduType::Get};
    EXPECT_EQ(decoded->pdu, expected);
    // Comparing against the untouched input shows that encoding reproduces every length and
    // INTEGER octet the decoder consumed.
    EXPECT_EQ(encode_community_message(decoded->version, decoded->community, decoded->pdu),
              datagram);
}

TEST(CommunityRequest, EveryPduTypeRoundTripsInBothVersions) {
    const std::vector<VarBind> bindings = {
        {Oid{1, 3, 6, 1, 2, 1, 1, 5, 0}, Value::octet_string("host")},
        {Oid{1, 3, 6, 1, 2, 1, 1, 3, 0}, Value::time_ticks(42)},
    };
    for (PduType type : {PduType::Get, PduType::GetNext, PduType::Set, PduType::GetBulk,
                         PduType::Response, PduType::Inform, PduType::V2Trap, PduType::Report}) {
        for (SnmpVersion version : {SnmpVersion::V1, SnmpVersion::V2c}) {
            // Only GetBulk gets non-zero second and third fields. The decoder refuses a SET whose
            // error fields are non-zero, so zeros keep every type decodable. The request ID
            // -123456 exercises a negative INTEGER.
            const Pdu sent{bindings, -123456, type == PduType::GetBulk ? 1 : 0,
                           type == PduType::GetBulk ? 10 : 0, type};
            // The zero and 0xFF octets show that the community is carried as raw octets, not as
            // text.
            const Bytes community = {'p', 'u', 'b', 0x00, 0xFF};
            auto encoded = encode_community_message(version, community, sent);
            ASSERT_TRUE(encoded);
            // With one-octet lengths the message starts 30 LL 02 01 VV, so octet 4 is the version
            // value.
            EXPECT_EQ((*encoded)[4], static_cast<std::uint8_t>(version));
            auto decoded = decode_community_request(*encoded, encoded->size());
            ASSERT_TRUE(decoded) << pdu_type_name(type) << ": " << decoded.error().message();
            EXPECT_EQ(decoded->version, version);
            // The decoded community is a view, so it is compared by content rather than by type.
            EXPECT_TRUE(std::ranges::equal(decoded->community, community));
            EXPECT_EQ(decoded->pdu, sent);
        }
    }
}

struct RefusalCase {
    std::string_view name;
    Bytes datagram;
    std::string error;
};

// Lets googletest print a failing parameter by its case name instead of dumping the datagram
// bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class Refusal : public testing::TestWithParam<RefusalCase> {};

// The exact detail text is compared, so any rewording of a decoder message breaks its matching
// case here.
TEST_P(Refusal, FailsWithExactText) {
    EXPECT_EQ(decode_failure(GetParam().datagram), GetParam().error);
}

// A well-formed Get PDU, reused by the cases that change only the envelope around it.
const Bytes kGetPdu = pdu(0xA0, 0, 0, {binding("05 00")});

// Cases follow the order the decoder walks a message: envelope, version, community, PDU header
// fields, binding list, then the GET-BULK and SET checks. A missing element reports as end of
// data. In SetNullSecond the third binding is never reported, because the decoder stops at the
// first refused binding and numbers bindings from 1.
INSTANTIATE_TEST_SUITE_P(
    Messages, Refusal,
    testing::Values(
        RefusalCase{"Empty", {}, "unexpected end of BER data"},
        RefusalCase{"NotASequence", tlv(0x31, {integer(1)}),
                    "expected SNMP message tag 0x30, received 0x31"},
        RefusalCase{"TrailingAfter", cat({get(), hex("00")}), "trailing data after SNMP message"},
        RefusalCase{"Version3", get(3), "unexpected SNMP version 3"},
        RefusalCase{"Version2", get(2), "unexpected SNMP version 2"},
        RefusalCase{"VersionMinus1", get(-1), "unexpected SNMP version -1"},
        RefusalCase{"VersionTag", tlv(0x30, {octets(1), octets(6), kGetPdu}),
                    "expected version tag 0x02, received 0x04"},
        RefusalCase{"VersionNonMinimal", tlv(0x30, {hex("02 02 00 01"), octets(6), kGetPdu}),
                    "non-minimal INTEGER"},
        RefusalCase{"CommunityTag", tlv(0x30, {integer(1), integer(1), kGetPdu}),
                    "expected community tag 0x04, received 0x02"},
        RefusalCase{"Community256", message(1, octets(256), kGetPdu),
                    "community exceeds 255 octets"},
        RefusalCase{"NoPdu", tlv(0x30, {integer(1), octets(6)}), "unexpected end of BER data"},
        RefusalCase{"TrapPdu", message(0, octets(6), pdu(0xA4, 0, 0, {})),
                    "unsupported PDU tag 0xa4"},
        RefusalCase{"SequenceAsPdu", message(1, octets(6), tlv(0x30, {})),
                    "unsupported PDU tag 0x30"},
        RefusalCase{"TrailingInMessage", tlv(0x30, {integer(1), octets(6), kGetPdu, hex("05 00")}),
                    "trailing data in SNMP message"},
        RefusalCase{"RequestIdTag",
                    message(1, octets(6), tlv(0xA0, {octets(1), integer(0), integer(0)})),
                    "expected request ID tag 0x02, received 0x04"},
        RefusalCase{"ErrorStatusTag",
                    message(1, octets(6), tlv(0xA0, {integer(1), octets(1), integer(0)})),
                    "expected error status tag 0x02, received 0x04"},
        RefusalCase{"ErrorIndexTag",
                    message(1, octets(6), tlv(0xA0, {integer(1), integer(0), octets(1)})),
                    "expected error index tag 0x02, received 0x04"},
        RefusalCase{"NoBindingList",
                    message(1, octets(6), tlv(0xA0, {integer(1), integer(0), integer(0)})),
                    "unexpected end of BER data"},
        RefusalCase{
            "BindingListTag",
            message(1, octets(6), tlv(0xA0, {integer(1), integer(0), integer(0), tlv(0x31, {})})),
            "expected variable-binding list tag 0x30, received 0x31"},
        RefusalCase{
            "TrailingInPdu",
            message(1, octets(6),
                    tlv(0xA0, {integer(1), integer(0), integer(0), tlv(0x30, {}), hex("05 00")})),
            "trailing data in PDU"},
        RefusalCase{"BulkNonRepeatersNegative",
                    message(1, octets(6), pdu(0xA5, -1, 10, {binding("05 00")})),
                    "GET-BULK parameters cannot be negative"},
        RefusalCase{"BulkMaxRepetitionsNegative",
                    message(1, octets(6), pdu(0xA5, 0, -1, {binding("05 00")})),
                    "GET-BULK parameters cannot be negative"},
        RefusalCase{"SetErrorIndexWithoutBindings", message(1, octets(6), pdu(0xA3, 0, 1, {})),
                    "SET request error-status and error-index must be zero"},
        RefusalCase{"SetErrorStatus", message(1, octets(6), pdu(0xA3, 5, 0, {binding("02 01 01")})),
                    "SET request error-status and error-index must be zero"},
        RefusalCase{"SetWithoutBindings", message(1, octets(6), pdu(0xA3, 0, 0, {})),
                    "SET request requires at least one variable binding"},
        RefusalCase{
            "SetNullSecond",
            message(1, octets(6),
                    pdu(0xA3, 0, 0, {binding("02 01 01"), binding("05 00"), binding("80 00")})),
            "invalid SET value at variable binding 2: NULL is only valid in retrieval "
            "requests"},
        RefusalCase{"SetException", message(0, octets(6), pdu(0xA3, 0, 0, {binding("82 00")})),
                    "invalid SET value at variable binding 1: exception values are only valid "
                    "in responses"},
        RefusalCase{"SetUnknown", message(1, octets(6), pdu(0xA3, 0, 0, {binding("05 01 00")})),
                    "invalid SET value at variable binding 1: unknown value tags are not valid SET "
                    "syntax"},
        RefusalCase{"BadBindingInsidePdu",
                    message(1, octets(6), pdu(0xA0, 0, 0, {tlv(0x30, {hex("06 01 86")})})),
                    "unterminated OID arc"}));

// The limit is inclusive: exactly datagram.size() passes and one less fails.
TEST(CommunityRequest, SizeLimitIsInclusive) {
    const Bytes datagram = get();
    EXPECT_EQ(decode_failure(datagram, datagram.size()), "");
    EXPECT_EQ(decode_failure(datagram, datagram.size() - 1),
              "SNMP message exceeds configured maximum");
    // The size check comes before anything is parsed.
    EXPECT_EQ(decode_failure(Bytes(10, 0xFF), 9), "SNMP message exceeds configured maximum");
}

// Pins what decoding lets through: communities of 255 and 0 octets, Get error fields kept as
// given, a GET-BULK with zero repetitions, and response value tags that a SET would refuse.
TEST(CommunityRequest, AcceptsWhatOnlyAgentsRefuseLater) {
    EXPECT_EQ(decode_failure(message(1, octets(255), kGetPdu)), "");
    EXPECT_EQ(decode_failure(message(1, octets(0), kGetPdu)), "");
    // A Get with error fields set keeps them; GetBulk of zero repetitions is fine.
    auto get_with_status =
        decode_community_request(message(1, octets(6), pdu(0xA0, 5, 3, {binding("05 00")})), 65535);
    ASSERT_TRUE(get_with_status);
    EXPECT_EQ(get_with_status->pdu.error_status, 5);
    EXPECT_EQ(get_with_status->pdu.error_index, 3);
    // An empty binding list with both bulk parameters at 0 decodes.
    EXPECT_EQ(decode_failure(message(1, octets(6), pdu(0xA5, 0, 0, {}))), "");
    // A SET of a sound value, and responses carrying exceptions and unknown tags.
    EXPECT_EQ(decode_failure(message(1, octets(6), pdu(0xA3, 0, 0, {binding("04 01 41")}))), "");
    // Response PDUs (0xA2) skip the SET value check, so value tags refused in a SET pass here.
    EXPECT_EQ(decode_failure(message(1, octets(6), pdu(0xA2, 0, 0, {binding("81 00")}))), "");
    EXPECT_EQ(decode_failure(message(1, octets(6), pdu(0xA2, 0, 0, {binding("47 00")}))), "");
}

// check_set_values stops at the first refused binding: the unknown tag at position 2 is reported,
// and the NULL at position 3 never is.
TEST(CheckSetValues, ReportsTheFirstRefusedBinding) {
    const std::vector<VarBind> bindings = {
        {Oid{1, 3}, Value::integer(1)},
        {Oid{1, 3}, Value::unknown(0x47, {})},
        {Oid{1, 3}, Value::null()},
    };
    auto checked = check_set_values(bindings);
    ASSERT_FALSE(checked);
    // message() adds the "BER decoding failed: " prefix to the detail that decode_failure compares
    // elsewhere.
    EXPECT_EQ(checked.error().message(),
              "BER decoding failed: invalid SET value at variable binding 2: unknown value tags "
              "are not valid SET syntax");
    // The first binding alone is a valid SET value, so the check passes once the later bindings
    // are cut off.
    EXPECT_TRUE(check_set_values(std::span(bindings).first(1)));
}

// SNMPv3 cannot be written as a community message, and encoder errors from the bindings pass
// through unchanged.
TEST(EncodeCommunityRequest, RefusesSnmpV3AndPassesEncoderErrors) {
    const Pdu response{{{Oid{1, 3, 6}, Value::integer(1)}}, 1, 0, 0, PduType::Response};
    auto v3 = encode_community_message(SnmpVersion::V3, Bytes{}, response);
    ASSERT_FALSE(v3);
    EXPECT_EQ(v3.error().message(), "BER encoding failed: SNMPv3 is not a community message");

    // A one-arc OID fails encoding. encode_pdu must return the same Error, which shows the message
    // encoder forwards the PDU encoder's error.
    const Pdu bad{{{Oid{1}, Value::null()}}, 1, 0, 0, PduType::Response};
    auto short_oid = encode_community_message(SnmpVersion::V2c, Bytes{}, bad);
    ASSERT_FALSE(short_oid);
    EXPECT_EQ(short_oid.error().message(),
              "BER encoding failed: OID must contain at least two arcs");
    EXPECT_EQ(encode_pdu(bad).error(), short_oid.error());
}

// A cleared Encoder gives output byte for byte identical to its first use, so buffers can be
// reused between messages.
TEST(EncodePdu, WritesIntoAReusedEncoder) {
    ber::Encoder out;
    const Pdu response{{{Oid{1, 3, 6, 1, 2, 1, 1, 5, 0}, Value::octet_string("agent")}},
                       0x12345678,
                       0,
                       0,
                       PduType::Response};
    ASSERT_TRUE(encode_community_message(out, SnmpVersion::V1, Bytes{'p'}, response));
    const Bytes first = out.to_bytes();
    out.clear();
    ASSERT_TRUE(encode_community_message(out, SnmpVersion::V1, Bytes{'p'}, response));
    EXPECT_EQ(out.to_bytes(), first);
    // The request ID 0x12345678 takes four content octets because its top bit is clear.
    EXPECT_EQ(to_hex(first), "30 29 02 01 00 04 01 70 A2 21 02 04 12 34 56 78 02 01 00 02 01 00 30 "
                             "13 30 11 06 08 2B 06 01 02 01 01 05 00 04 05 61 67 65 6E 74");
    // Skipping 8 octets drops the header 30 29 (2), the version 02 01 00 (3) and the community 04
    // 01 70 (3), which leaves exactly the PDU element that encode_pdu returns.
    EXPECT_EQ(encode_pdu(response), Bytes(first.begin() + 8, first.end()));
}

} // namespace
} // namespace quarvel::snmp::message

#pragma once

// PDUs and SNMPv1/v2c community messages on the wire. Every decoder fails only with a
// BerDecode error, and the SET checks live in the PDU decoder, so a malformed SET never reaches
// the managed-object layer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "snmp/ber.hpp"
#include "snmp/error.hpp"
#include "snmp/pdu.hpp"

namespace quarvel::snmp::message {

// Prepends the PDU (request-id, error-status, error-index, bindings under the PDU type's tag).
// A GetBulk PDU carries non-repeaters and max-repetitions in its error fields.
Result<void> encode_pdu(ber::Encoder& out, const Pdu& pdu);
Result<Bytes> encode_pdu(const Pdu& pdu);

// Decodes a PDU element: refuses unknown tags (the SNMPv1 Trap-PDU included), negative GetBulk
// parameters, trailing data, and SETs that check_set_values() refuses.
Result<Pdu> decode_pdu(const ber::Tlv& tlv);

// Refuses the first binding (counted from 1) whose value cannot be written by a SET: NULL, an
// exception or an unknown tag.
Result<void> check_set_values(std::span<const VarBind> bindings);

// Prepends an SNMPv1/v2c message with any PDU type; SNMPv3 is refused as a BerEncode error.
Result<void> encode_community_message(ber::Encoder& out, SnmpVersion version,
                                      std::span<const std::uint8_t> community, const Pdu& pdu);
Result<Bytes> encode_community_message(SnmpVersion version, std::span<const std::uint8_t> community,
                                       const Pdu& pdu);

// A decoded community message. `community` borrows from the decoded datagram.
struct CommunityRequest {
    std::span<const std::uint8_t> community;
    SnmpVersion version = SnmpVersion::V1;
    Pdu pdu;
};

// Decodes an SNMPv1/v2c message of at most `maximum_size` octets.
Result<CommunityRequest> decode_community_request(std::span<const std::uint8_t> datagram,
                                                  std::size_t maximum_size);

// The outer element of a message of any version, read up to its version number. `fields` reads
// on from the element after the version, so a message is decoded in one pass whatever its version.
struct MessageFrame {
    std::int32_t version = 0;
    ber::Reader fields{ber::Octets{}};
};

// Refuses a datagram longer than `maximum_size`, an outer element that is not a SEQUENCE (the
// tag-mismatch error names `what`) or is followed by octets, and a malformed version.
Result<MessageFrame> decode_frame(std::span<const std::uint8_t> datagram, std::size_t maximum_size,
                                  std::string_view what);

// The community and PDU of an SNMPv1/v2c message whose version was read by decode_frame.
Result<CommunityRequest> decode_community_fields(ber::Reader& fields, SnmpVersion version);

} // namespace quarvel::snmp::message

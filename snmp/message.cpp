/*
 * Encodes and decodes SNMP PDUs and SNMPv1/v2c community messages. Each encoder records the
 * encoder size as a mark, puts fields last to first, then wraps everything since the mark under a
 * tag; this is why request-id is put after the bindings. Decoding runs from decode_frame (size,
 * outer SEQUENCE, version) to decode_community_fields (community, PDU) to decode_pdu, which checks
 * a SET's contents before returning. Failures come from ber::decode_failure or Error::ber_decode.
 */
#include "snmp/message.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "support/expected.hpp"

namespace quarvel::snmp::message {
namespace {

using ber::decode_failure;
namespace tag = ber::tag;

// The community OCTET STRING is refused above this length when decoding; encoding does not check
// it.
constexpr std::size_t kMaxCommunity = 255;

// The PduType whose tag is `pdu_tag`; none for the SNMPv1 Trap-PDU and every other tag.
std::optional<PduType> pdu_type_of(std::uint8_t pdu_tag) {
    // Scans the enumerators whose values run from 0 through Report's value. A tag that matches
    // none, the SNMPv1 Trap-PDU included, gives no type.
    for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(PduType::Report); ++i) {
        if (snmp::pdu_tag(static_cast<PduType>(i)) == pdu_tag) {
            return static_cast<PduType>(i);
        }
    }
    return std::nullopt;
}

std::string_view set_value_reason(const Value& value) {
    if (value.kind() == ValueKind::Null) {
        return "NULL is only valid in retrieval requests";
    }
    if (value.is_exception()) {
        return "exception values are only valid in responses";
    }
    if (value.kind() == ValueKind::Unknown) {
        return "unknown value tags are not valid SET syntax";
    }
    // An empty view means the value is acceptable; check_set_values tests for exactly that.
    return {};
}

Result<void> check_set(const Pdu& pdu) {
    // Non-zero error fields are refused before the bindings are examined.
    if (pdu.error_status != 0 || pdu.error_index != 0) {
        return decode_failure("SET request error-status and error-index must be zero");
    }
    if (pdu.varbinds.empty()) {
        return decode_failure("SET request requires at least one variable binding");
    }
    return check_set_values(pdu.varbinds);
}

} // namespace

Result<void> encode_pdu(ber::Encoder& out, const Pdu& pdu) {
    // Everything put after this mark becomes the PDU body when wrap() runs.
    const std::size_t mark = out.size();
    // Bindings are put first because the encoder prepends, so on the wire they come last.
    QUARVEL_TRY(out.put_varbinds(pdu.varbinds));
    out.put_integer(pdu.error_index);
    out.put_integer(pdu.error_status);
    out.put_integer(pdu.request_id);
    out.wrap(pdu_tag(pdu.pdu_type), mark);
    return {};
}

Result<Bytes> encode_pdu(const Pdu& pdu) {
    ber::Encoder out;
    QUARVEL_TRY(encode_pdu(out, pdu));
    return out.to_bytes();
}

Result<Pdu> decode_pdu(const ber::Tlv& tlv) {
    const auto type = pdu_type_of(tlv.tag);
    if (!type) {
        return std::unexpected(
            Error::ber_decode(fmt::format("unsupported PDU tag 0x{:02x}", tlv.tag)));
    }
    Pdu pdu;
    pdu.pdu_type = *type;
    ber::Reader reader = ber::Reader::over(tlv);
    // The three INTEGER fields are read in wire order and stored through pointers into the Pdu;
    // each name labels a read failure.
    for (auto [field, what] :
         {std::pair{&pdu.request_id, "request ID"}, std::pair{&pdu.error_status, "error status"},
          std::pair{&pdu.error_index, "error index"}}) {
        QUARVEL_TRY_ASSIGN(auto value, reader.read_i32(what));
        *field = value;
    }
    // In GET-BULK the error fields hold non-repeaters and max-repetitions, so negatives are
    // refused there only; other PDU types may carry negative values.
    if (pdu.pdu_type == PduType::GetBulk && (pdu.error_status < 0 || pdu.error_index < 0)) {
        return decode_failure("GET-BULK parameters cannot be negative");
    }
    QUARVEL_TRY_ASSIGN(auto list, reader.read_tlv());
    QUARVEL_TRY_ASSIGN(auto bindings, ber::decode_varbinds(list));
    pdu.varbinds = std::move(bindings);
    // Any octets after the bindings list inside the PDU are refused.
    if (!reader.at_end()) {
        return decode_failure("trailing data in PDU");
    }
    if (pdu.pdu_type == PduType::Set) {
        QUARVEL_TRY(check_set(pdu));
    }
    return pdu;
}

Result<void> check_set_values(std::span<const VarBind> bindings) {
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        if (auto reason = set_value_reason(bindings[i].value); !reason.empty()) {
            return std::unexpected(Error::ber_decode(
                fmt::format("invalid SET value at variable binding {}: {}", i + 1, reason)));
        }
    }
    return {};
}

Result<void> encode_community_message(ber::Encoder& out, SnmpVersion version,
                                      std::span<const std::uint8_t> community, const Pdu& pdu) {
    if (version == SnmpVersion::V3) {
        return std::unexpected(Error::ber_encode("SNMPv3 is not a community message"));
    }
    const std::size_t mark = out.size();
    QUARVEL_TRY(encode_pdu(out, pdu));
    // The community is written verbatim with no length check; decoding refuses one longer than 255
    // octets.
    out.put_tlv(tag::OctetString, community);
    // The enum's numeric value goes on the wire, and the decoder maps 0 to V1 and 1 to V2c.
    out.put_integer(static_cast<std::int32_t>(version));
    out.wrap(tag::Sequence, mark);
    return {};
}

Result<Bytes> encode_community_message(SnmpVersion version, std::span<const std::uint8_t> community,
                                       const Pdu& pdu) {
    ber::Encoder out;
    QUARVEL_TRY(encode_community_message(out, version, community, pdu));
    return out.to_bytes();
}

Result<MessageFrame> decode_frame(std::span<const std::uint8_t> datagram, std::size_t maximum_size,
                                  std::string_view what) {
    // The size check comes before any parsing, so an oversized datagram is refused without being
    // read.
    if (datagram.size() > maximum_size) {
        return decode_failure("SNMP message exceeds configured maximum");
    }
    ber::Reader outer(datagram);
    QUARVEL_TRY_ASSIGN(auto message, outer.read_expected(tag::Sequence, what));
    // Octets after the outer SEQUENCE make the whole datagram invalid.
    if (!outer.at_end()) {
        return decode_failure(fmt::format("trailing data after {}", what));
    }
    // fields reads inside the outer SEQUENCE, so reading the version below consumes its first
    // element and leaves the reader at the next.
    MessageFrame frame{0, ber::Reader::over(message)};
    QUARVEL_TRY_ASSIGN(auto version, frame.fields.read_i32("version"));
    frame.version = version;
    return frame;
}

Result<CommunityRequest> decode_community_fields(ber::Reader& fields, SnmpVersion version) {
    QUARVEL_TRY_ASSIGN(auto community, fields.read_expected(tag::OctetString, "community"));
    if (community.content.size() > kMaxCommunity) {
        return decode_failure("community exceeds 255 octets");
    }
    QUARVEL_TRY_ASSIGN(auto pdu_tlv, fields.read_tlv());
    QUARVEL_TRY_ASSIGN(auto pdu, decode_pdu(pdu_tlv));
    if (!fields.at_end()) {
        return decode_failure("trailing data in SNMP message");
    }
    // community is a span into the datagram, so the datagram must outlive the returned request.
    return CommunityRequest{community.content, version, std::move(pdu)};
}

Result<CommunityRequest> decode_community_request(std::span<const std::uint8_t> datagram,
                                                  std::size_t maximum_size) {
    QUARVEL_TRY_ASSIGN(auto frame, decode_frame(datagram, maximum_size, "SNMP message"));
    // Only wire versions 0 and 1 count as community versions; 3 and every other number fail with
    // that number in the message.
    if (frame.version != 0 && frame.version != 1) {
        return std::unexpected(
            Error::ber_decode(fmt::format("unexpected SNMP version {}", frame.version)));
    }
    return decode_community_fields(frame.fields,
                                   frame.version == 0 ? SnmpVersion::V1 : SnmpVersion::V2c);
}

} // namespace quarvel::snmp::message

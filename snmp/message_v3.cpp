/*
 * Builds and parses SNMPv3 messages under the User-based Security Model. encode_v3_message writes
 * back to front from one mark: the scoped PDU (encrypted in place under AuthPriv), security
 * parameters with a zero-filled MAC slot, the header and the version. It then computes the MAC
 * over the finished message and copies it into that slot. On any failure the encoder is truncated
 * back to the mark. Decoding is split in stages: decode_v3_fields checks the header and returns
 * the security parameters with the data element still raw, and decode_scoped or
 * decode_scoped_element reads the scoped PDU afterwards.
 */
#include "snmp/message_v3.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "snmp/message.hpp"
#include "support/expected.hpp"

namespace quarvel::snmp::message {

namespace {

constexpr std::int32_t snmp_v3 = 3;
constexpr std::int32_t usm_security_model = 3;
// The smallest maximum message size the decoder accepts; check_decodable applies the same floor
// when encoding.
constexpr std::int32_t min_message_size = 484;
// Caps the size written into the header at the largest signed 32-bit value, so the cast in
// encode_header keeps the number positive.
constexpr std::size_t max_encoded_message_size = 2147483647;
// The reportable bit, ORed with the security level's bits in encode_header.
constexpr std::uint8_t flag_reportable = 0x04;

// Reads one OCTET STRING element with the given name.
Result<ber::Tlv> read_octets(ber::Reader& reader, std::string_view what) {
    return reader.read_expected(ber::tag::OctetString, what);
}

// Request types, which expect an answer, are reportable; Response, V2Trap and Report are not.
bool reportable(PduType type) {
    switch (type) {
    case PduType::Get:
    case PduType::GetNext:
    case PduType::Set:
    case PduType::GetBulk:
    case PduType::Inform:
        return true;
    case PduType::Response:
    case PduType::V2Trap:
    case PduType::Report:
        break;
    }
    return false;
}

Result<void> encode_scoped(ber::Encoder& out, const V3MessageParameters& p) {
    const std::size_t mark = out.size();
    QUARVEL_TRY(encode_pdu(out, p.pdu));
    out.put_tlv(ber::tag::OctetString, p.context_name);
    // Without an explicit context engine ID, the local engine's ID is written.
    out.put_tlv(ber::tag::OctetString, p.context_engine_id.value_or(p.engine.engine_id));
    out.wrap(ber::tag::Sequence, mark);
    return {};
}

// Encrypts the scoped PDU written since `mark` in place and wraps it in an OCTET STRING.
Result<void> encrypt_scoped(ber::Encoder& out, std::size_t mark, const V3MessageParameters& p) {
    // Reached only under AuthPriv, after encode_message has checked that keys is non-null.
    const LocalizedKeys& keys = *p.keys;
    if (!keys.priv_protocol) {
        return std::unexpected(Error::config("missing privacy protocol"));
    }
    const std::size_t plaintext_length = out.size() - mark;
    // The padding is the gap between the padded ciphertext length and the plaintext; for example,
    // if ciphertext_length returns 16 for a 13-octet plaintext, extend adds 3 octets.
    const std::size_t padding =
        usm::ciphertext_length(*keys.priv_protocol, plaintext_length) - plaintext_length;
    // The same p.salt is what encode_security_parameters writes as the privacy parameters, so the
    // message carries the salt used here.
    if (auto encrypted = usm::encrypt_in_place(
            *keys.priv_protocol, keys.priv_key.bytes(), out.extend(mark, padding), plaintext_length,
            static_cast<std::uint32_t>(p.engine.engine_boots),
            static_cast<std::uint32_t>(p.engine.engine_time), p.salt);
        !encrypted) {
        return encrypted;
    }
    // The wrap turns the ciphertext into the OCTET STRING that stands where the plaintext scoped
    // PDU was.
    out.wrap(ber::tag::OctetString, mark);
    return {};
}

// Prepends msgSecurityParameters: the USM SEQUENCE wrapped in an OCTET STRING. Returns where the
// authentication field's zeros end, as a mark of `out`.
std::size_t encode_security_parameters(ber::Encoder& out, const V3MessageParameters& p,
                                       std::size_t mac_length) {
    // The MAC slot is cut from this array with first(mac_length), so mac_length can be at most 48.
    static constexpr std::array<std::uint8_t, 48> zero_mac{};
    const std::size_t mark = out.size();
    // Fields are put last to first. The privacy parameters hold the salt only under AuthPriv and
    // are empty otherwise; they are put first here and end up last on the wire.
    out.put_tlv(ber::tag::OctetString,
                p.level == SecurityLevel::AuthPriv ? ber::Octets(p.salt) : ber::Octets());
    // mac_end is the count of octets from the buffer's end to the start of these zeros, which
    // stays fixed as more is prepended; encode_message later turns it into an index from the
    // front.
    out.put_octets(ber::Octets(zero_mac).first(mac_length));
    const std::size_t mac_end = out.size();
    // Only the tag and length are put here, wrapping the zeros just written.
    out.put_header(ber::tag::OctetString, mac_length);
    out.put_tlv(
        ber::tag::OctetString,
        ber::Octets(reinterpret_cast<const std::uint8_t*>(p.user_name.data()), p.user_name.size()));
    // Time is put before boots because the encoder prepends, so on the wire boots comes first, as
    // decode_security_parameters reads them.
    out.put_integer(p.engine.engine_time);
    out.put_integer(p.engine.engine_boots);
    out.put_tlv(ber::tag::OctetString, p.engine.engine_id);
    out.wrap(ber::tag::Sequence, mark);
    // Two wraps from the same mark: first the USM SEQUENCE, then the OCTET STRING that holds it.
    out.wrap(ber::tag::OctetString, mark);
    return mac_end;
}

void encode_header(ber::Encoder& out, const V3MessageParameters& p) {
    const std::size_t mark = out.size();
    const auto flags = static_cast<std::uint8_t>(
        p.level.flag_bits() | (reportable(p.pdu.pdu_type) ? flag_reportable : 0));
    out.put_integer(usm_security_model);
    out.put_tlv(ber::tag::OctetString, std::span(&flags, 1));
    // A size above 2147483647 is clamped so the int32 cast keeps its value; for example SIZE_MAX
    // is written as 2147483647.
    out.put_integer(
        static_cast<std::int32_t>(std::min(p.max_message_size, max_encoded_message_size)));
    out.put_integer(p.msg_id);
    out.wrap(ber::tag::Sequence, mark);
}

// What the decoder refuses among the numbers an encoding writes into the header and the
// security parameters.
Result<void> check_decodable(const V3MessageParameters& p) {
    // These mirror the checks in decode_v3_fields and decode_security_parameters on the same
    // fields.
    if (p.msg_id < 0) {
        return ber::decode_failure("negative SNMPv3 message ID");
    }
    // The value is clamped to 2147483647 first, as encode_header does, and only then compared with
    // 484.
    if (std::min(p.max_message_size, max_encoded_message_size) <
        static_cast<std::size_t>(min_message_size)) {
        return ber::decode_failure("invalid SNMPv3 maximum message size");
    }
    if (p.engine.engine_boots < 0 || p.engine.engine_time < 0) {
        return ber::decode_failure("negative SNMP engine time values");
    }
    return {};
}

// Everything after the scoped PDU, written since `mark`.
Result<void> encode_message(ber::Encoder& out, std::size_t mark, const V3MessageParameters& p) {
    // Without authentication there are no keys, no MAC slot and no check_decodable call; the
    // authentication field is written empty.
    if (p.level == SecurityLevel::NoAuthNoPriv) {
        encode_security_parameters(out, p, 0);
        encode_header(out, p);
        out.put_integer(snmp_v3);
        out.wrap(ber::tag::Sequence, mark);
        return {};
    }
    if (p.keys == nullptr) {
        return std::unexpected(Error::config("missing localized keys"));
    }
    const LocalizedKeys& keys = *p.keys;
    // Encryption runs first, so the MAC computed below covers the ciphertext.
    if (p.level == SecurityLevel::AuthPriv) {
        QUARVEL_TRY(encrypt_scoped(out, mark, p));
    }
    QUARVEL_TRY(check_decodable(p));
    const std::size_t mac_end =
        encode_security_parameters(out, p, snmp::mac_length(keys.auth_protocol));
    encode_header(out, p);
    out.put_integer(snmp_v3);
    out.wrap(ber::tag::Sequence, mark);

    const std::span<std::uint8_t> message = out.written_since(mark);
    // Converts mac_end into an index in message; for example, with nothing written before mark, a
    // 200-octet message whose zeros begin 150 octets from its end gives mac_start 50.
    const std::size_t mac_start = out.size() - mac_end;
    // The MAC is computed over the whole message while the slot still holds zeros.
    const usm::Mac mac =
        usm::authenticate(keys.auth_protocol, keys.auth_key.bytes(), message, mac_start);
    // Copies the MAC over the zeros; the slot was sized with mac_length for the same auth
    // protocol.
    std::ranges::copy(mac.bytes(), message.begin() + static_cast<std::ptrdiff_t>(mac_start));
    return {};
}

} // namespace

Result<void> encode_v3_message(ber::Encoder& out, const V3MessageParameters& p) {
    const std::size_t mark = out.size();
    auto encoded = encode_scoped(out, p);
    if (encoded) {
        encoded = encode_message(out, mark, p);
    }
    // Truncating to mark drops any partial encoding, so the caller's encoder is back to its state
    // before the call.
    if (!encoded) {
        out.truncate(mark);
    }
    return encoded;
}

Result<Bytes> encode_v3_message(const V3MessageParameters& p) {
    ber::Encoder out(256);
    QUARVEL_TRY(encode_v3_message(out, p));
    return out.to_bytes();
}

Result<V3Envelope> parse_v3_envelope(std::span<const std::uint8_t> datagram,
                                     std::size_t maximum_size) {
    // decode_frame applies the size limit and reads the version; any version other than 3 is
    // refused here.
    QUARVEL_TRY_ASSIGN(auto frame, decode_frame(datagram, maximum_size, "SNMPv3 message"));
    if (frame.version != snmp_v3) {
        return ber::decode_failure(
            fmt::format("expected SNMPv3, received version {}", frame.version));
    }
    return decode_v3_fields(frame.fields);
}

Result<V3Envelope> decode_v3_fields(ber::Reader& fields) {
    QUARVEL_TRY_ASSIGN(auto header_tlv, fields.read_expected(ber::tag::Sequence, "SNMPv3 header"));
    auto header = ber::Reader::over(header_tlv);
    QUARVEL_TRY_ASSIGN(auto msg_id, header.read_i32("message ID"));
    if (msg_id < 0) {
        return ber::decode_failure("negative SNMPv3 message ID");
    }
    QUARVEL_TRY_ASSIGN(auto max_size, header.read_i32("maximum size"));
    if (max_size < min_message_size) {
        return ber::decode_failure("invalid SNMPv3 maximum message size");
    }
    QUARVEL_TRY_ASSIGN(auto flags, read_octets(header, "message flags"));
    if (flags.content.size() != 1) {
        return ber::decode_failure("SNMPv3 flags must contain one octet");
    }
    const std::uint8_t msg_flags = flags.content[0];
    // Values above 7 set unknown bits, and low bits equal to 0x02 mean privacy without
    // authentication. For example, 0x07 passes while 0x06 fails.
    if (msg_flags > 7 || (msg_flags & 0x03) == 0x02) {
        return ber::decode_failure("invalid SNMPv3 message flags");
    }
    QUARVEL_TRY_ASSIGN(auto model, header.read_i32("security model"));
    if (model != usm_security_model) {
        return ber::decode_failure(fmt::format("unsupported security model {}", model));
    }
    if (!header.at_end()) {
        return ber::decode_failure("trailing data in SNMPv3 header");
    }

    // The security parameters are decoded now, but the data element is returned undecoded.
    QUARVEL_TRY_ASSIGN(auto security_tlv, fields.read_tlv());
    QUARVEL_TRY_ASSIGN(auto security, decode_security_parameters(security_tlv));
    QUARVEL_TRY_ASSIGN(auto data, fields.read_tlv());
    if (!fields.at_end()) {
        return ber::decode_failure("trailing data in SNMPv3 message");
    }
    return V3Envelope{security, msg_id, max_size, msg_flags, data};
}

Result<SecurityParameters> decode_security_parameters(const ber::Tlv& tlv) {
    QUARVEL_TRY(ber::expect_tag(tlv, ber::tag::OctetString, "security parameters"));
    auto content = ber::Reader::over(tlv);
    QUARVEL_TRY_ASSIGN(auto usm,
                       content.read_expected(ber::tag::Sequence, "USM security parameters"));
    if (!content.at_end()) {
        return ber::decode_failure("trailing data in security parameters");
    }
    auto reader = ber::Reader::over(usm);
    SecurityParameters out;
    QUARVEL_TRY_ASSIGN(auto engine_id, read_octets(reader, "engine ID"));
    out.engine_id = engine_id.content;
    QUARVEL_TRY_ASSIGN(auto boots, reader.read_i32("engine boots"));
    QUARVEL_TRY_ASSIGN(auto time, reader.read_i32("engine time"));
    if (boots < 0 || time < 0) {
        return ber::decode_failure("negative SNMP engine time values");
    }
    out.engine_boots = boots;
    out.engine_time = time;
    QUARVEL_TRY_ASSIGN(auto user, read_octets(reader, "USM user"));
    out.user_name = user.content;
    QUARVEL_TRY_ASSIGN(auto auth, read_octets(reader, "authentication parameters"));
    out.auth_params = auth.content;
    // The authentication element's start and end positions are kept alongside its content.
    out.auth_start = auth.start;
    out.auth_end = auth.end;
    QUARVEL_TRY_ASSIGN(auto priv, read_octets(reader, "privacy parameters"));
    out.priv_params = priv.content;
    if (!reader.at_end()) {
        return ber::decode_failure("trailing fields in USM parameters");
    }
    return out;
}

// Octets after the first element are not examined.
Result<ScopedPdu> decode_scoped(std::span<const std::uint8_t> octets) {
    ber::Reader reader(octets);
    QUARVEL_TRY_ASSIGN(auto element, reader.read_tlv());
    return decode_scoped_element(element);
}

Result<ScopedPdu> decode_scoped_element(const ber::Tlv& tlv) {
    QUARVEL_TRY(ber::expect_tag(tlv, ber::tag::Sequence, "scoped PDU"));
    auto reader = ber::Reader::over(tlv);
    QUARVEL_TRY_ASSIGN(auto engine_id, read_octets(reader, "context engine ID"));
    QUARVEL_TRY_ASSIGN(auto name, read_octets(reader, "context name"));
    QUARVEL_TRY_ASSIGN(auto pdu_tlv, reader.read_tlv());
    QUARVEL_TRY_ASSIGN(auto pdu, decode_pdu(pdu_tlv));
    if (!reader.at_end()) {
        return ber::decode_failure("trailing data in scoped PDU");
    }
    // Context engine ID and name are copied into owned Bytes, so the result does not borrow from
    // the input.
    return ScopedPdu{Bytes(engine_id.content.begin(), engine_id.content.end()),
                     Bytes(name.content.begin(), name.content.end()), std::move(pdu)};
}

} // namespace quarvel::snmp::message

#include "snmp/message_v3.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "snmp/message.hpp"

namespace quarvel::snmp::message {

namespace {

constexpr std::int32_t snmp_v3 = 3;
constexpr std::int32_t usm_security_model = 3;
constexpr std::int32_t min_message_size = 484;
constexpr std::size_t max_encoded_message_size = 2147483647;
constexpr std::uint8_t flag_reportable = 0x04;

// Reads one INTEGER element with the given name.
Result<std::int32_t> read_i32(ber::Reader& reader, std::string_view what) {
    auto tlv = reader.read_expected(ber::tag::Integer, what);
    if (!tlv) {
        return std::unexpected(tlv.error());
    }
    return ber::decode_i32(tlv->content);
}

// Reads one OCTET STRING element with the given name.
Result<ber::Tlv> read_octets(ber::Reader& reader, std::string_view what) {
    return reader.read_expected(ber::tag::OctetString, what);
}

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

SecurityLevel level_of(const V3RequestParameters& p) {
    const auto& c = p.credentials;
    if (p.unauthenticated) {
        return SecurityLevel::NoAuthNoPriv;
    }
    if (c.priv_protocol && c.priv_password) {
        return SecurityLevel::AuthPriv;
    }
    if (c.auth_protocol && c.auth_password) {
        return SecurityLevel::AuthNoPriv;
    }
    return SecurityLevel::NoAuthNoPriv;
}

Result<void> encode_scoped(ber::Encoder& out, const V3RequestParameters& p) {
    const auto& c = p.credentials;
    const std::size_t mark = out.size();
    if (auto pdu = encode_pdu(out, p.pdu); !pdu) {
        return pdu;
    }
    out.put_tlv(ber::tag::OctetString,
                std::span(reinterpret_cast<const std::uint8_t*>(c.context_name.data()),
                          c.context_name.size()));
    out.put_tlv(ber::tag::OctetString,
                c.context_engine_id ? ber::Octets(*c.context_engine_id) : p.engine.engine_id);
    out.wrap(ber::tag::Sequence, mark);
    return {};
}

// Prepends msgSecurityParameters: the USM SEQUENCE wrapped in an OCTET STRING.
void encode_security_parameters(ber::Encoder& out, const V3RequestParameters& p,
                                SecurityLevel level, std::size_t mac_length) {
    static constexpr std::array<std::uint8_t, 48> zero_mac{};
    const std::size_t mark = out.size();
    out.put_tlv(ber::tag::OctetString,
                level == SecurityLevel::AuthPriv ? ber::Octets(p.salt) : ber::Octets());
    out.put_tlv(ber::tag::OctetString, ber::Octets(zero_mac).first(mac_length));
    const auto& user = p.credentials.user_name;
    out.put_tlv(ber::tag::OctetString,
                p.unauthenticated
                    ? ber::Octets()
                    : ber::Octets(reinterpret_cast<const std::uint8_t*>(user.data()), user.size()));
    out.put_integer(p.engine.engine_time);
    out.put_integer(p.engine.engine_boots);
    out.put_tlv(ber::tag::OctetString, p.engine.engine_id);
    out.wrap(ber::tag::Sequence, mark);
    out.wrap(ber::tag::OctetString, mark);
}

void encode_header(ber::Encoder& out, const V3RequestParameters& p, SecurityLevel level) {
    const std::size_t mark = out.size();
    const auto flags = static_cast<std::uint8_t>(
        level.flag_bits() | (reportable(p.pdu.pdu_type) ? flag_reportable : 0));
    out.put_integer(usm_security_model);
    out.put_tlv(ber::tag::OctetString, std::span(&flags, 1));
    out.put_integer(
        static_cast<std::int32_t>(std::min(p.max_message_size, max_encoded_message_size)));
    out.put_integer(p.msg_id);
    out.wrap(ber::tag::Sequence, mark);
}

// Computes the MAC over the finished message (field still zero) and splices it in.
Result<void> splice_mac(Bytes& message, const LocalizedKeys& keys) {
    auto envelope = parse_v3_envelope(message, message.size());
    if (!envelope) {
        return std::unexpected(envelope.error());
    }
    const usm::Mac mac = usm::authenticate(keys.auth_protocol, keys.auth_key.bytes(), message);
    const auto& sp = envelope->security;
    if (mac.size != sp.auth_end - sp.auth_start) {
        return std::unexpected(Error::ber_encode("authentication field length mismatch"));
    }
    std::ranges::copy(mac.bytes(), message.begin() + static_cast<std::ptrdiff_t>(sp.auth_start));
    return {};
}

} // namespace

Result<Bytes> encode_v3_request(const V3RequestParameters& p) {
    const SecurityLevel level = level_of(p);
    ber::Encoder scoped(256);
    if (auto encoded = encode_scoped(scoped, p); !encoded) {
        return std::unexpected(encoded.error());
    }
    std::size_t mac_length = 0;
    if (level != SecurityLevel::NoAuthNoPriv) {
        if (p.keys == nullptr) {
            return std::unexpected(Error::config("missing localized keys"));
        }
        mac_length = snmp::mac_length(p.keys->auth_protocol);
    }

    ber::Encoder out(scoped.size() + 128);
    const std::size_t mark = out.size();
    if (level == SecurityLevel::AuthPriv) {
        if (!p.keys->priv_protocol) {
            return std::unexpected(Error::config("missing privacy protocol"));
        }
        auto ciphertext =
            usm::encrypt(*p.keys->priv_protocol, p.keys->priv_key.bytes(), scoped.bytes(),
                         static_cast<std::uint32_t>(p.engine.engine_boots),
                         static_cast<std::uint32_t>(p.engine.engine_time), p.salt);
        if (!ciphertext) {
            return std::unexpected(ciphertext.error());
        }
        out.put_tlv(ber::tag::OctetString, *ciphertext);
    } else {
        out.put_octets(scoped.bytes());
    }
    encode_security_parameters(out, p, level, mac_length);
    encode_header(out, p, level);
    out.put_integer(snmp_v3);
    out.wrap(ber::tag::Sequence, mark);

    Bytes message = out.to_bytes();
    if (level != SecurityLevel::NoAuthNoPriv) {
        if (auto spliced = splice_mac(message, *p.keys); !spliced) {
            return std::unexpected(spliced.error());
        }
    }
    return message;
}

Result<V3Envelope> parse_v3_envelope(std::span<const std::uint8_t> datagram,
                                     std::size_t maximum_size) {
    auto frame = decode_frame(datagram, maximum_size, "SNMPv3 message");
    if (!frame) {
        return std::unexpected(frame.error());
    }
    if (frame->version != snmp_v3) {
        return ber::decode_failure(
            fmt::format("expected SNMPv3, received version {}", frame->version));
    }
    return decode_v3_fields(frame->fields);
}

Result<V3Envelope> decode_v3_fields(ber::Reader& fields) {
    auto header_tlv = fields.read_expected(ber::tag::Sequence, "SNMPv3 header");
    if (!header_tlv) {
        return std::unexpected(header_tlv.error());
    }
    auto header = ber::Reader::over(*header_tlv);
    auto msg_id = read_i32(header, "message ID");
    if (!msg_id) {
        return std::unexpected(msg_id.error());
    }
    if (*msg_id < 0) {
        return ber::decode_failure("negative SNMPv3 message ID");
    }
    auto max_size = read_i32(header, "maximum size");
    if (!max_size) {
        return std::unexpected(max_size.error());
    }
    if (*max_size < min_message_size) {
        return ber::decode_failure("invalid SNMPv3 maximum message size");
    }
    auto flags = read_octets(header, "message flags");
    if (!flags) {
        return std::unexpected(flags.error());
    }
    if (flags->content.size() != 1) {
        return ber::decode_failure("SNMPv3 flags must contain one octet");
    }
    const std::uint8_t msg_flags = flags->content[0];
    if (msg_flags > 7 || (msg_flags & 0x03) == 0x02) {
        return ber::decode_failure("invalid SNMPv3 message flags");
    }
    auto model = read_i32(header, "security model");
    if (!model) {
        return std::unexpected(model.error());
    }
    if (*model != usm_security_model) {
        return ber::decode_failure(fmt::format("unsupported security model {}", *model));
    }
    if (!header.at_end()) {
        return ber::decode_failure("trailing data in SNMPv3 header");
    }

    auto security_tlv = fields.read_tlv();
    if (!security_tlv) {
        return std::unexpected(security_tlv.error());
    }
    auto security = decode_security_parameters(*security_tlv);
    if (!security) {
        return std::unexpected(security.error());
    }
    auto data = fields.read_tlv();
    if (!data) {
        return std::unexpected(data.error());
    }
    if (!fields.at_end()) {
        return ber::decode_failure("trailing data in SNMPv3 message");
    }
    return V3Envelope{*security, *msg_id, *max_size, msg_flags, *data};
}

Result<SecurityParameters> decode_security_parameters(const ber::Tlv& tlv) {
    auto wrapper = ber::expect_tag(tlv, ber::tag::OctetString, "security parameters");
    if (!wrapper) {
        return std::unexpected(wrapper.error());
    }
    auto content = ber::Reader::over(tlv);
    auto usm = content.read_expected(ber::tag::Sequence, "USM security parameters");
    if (!usm) {
        return std::unexpected(usm.error());
    }
    if (!content.at_end()) {
        return ber::decode_failure("trailing data in security parameters");
    }
    auto reader = ber::Reader::over(*usm);
    SecurityParameters out;
    auto engine_id = read_octets(reader, "engine ID");
    if (!engine_id) {
        return std::unexpected(engine_id.error());
    }
    out.engine_id = engine_id->content;
    auto boots = read_i32(reader, "engine boots");
    if (!boots) {
        return std::unexpected(boots.error());
    }
    auto time = read_i32(reader, "engine time");
    if (!time) {
        return std::unexpected(time.error());
    }
    if (*boots < 0 || *time < 0) {
        return ber::decode_failure("negative SNMP engine time values");
    }
    out.engine_boots = *boots;
    out.engine_time = *time;
    auto user = read_octets(reader, "USM user");
    if (!user) {
        return std::unexpected(user.error());
    }
    out.user_name = user->content;
    auto auth = read_octets(reader, "authentication parameters");
    if (!auth) {
        return std::unexpected(auth.error());
    }
    out.auth_params = auth->content;
    out.auth_start = auth->start;
    out.auth_end = auth->end;
    auto priv = read_octets(reader, "privacy parameters");
    if (!priv) {
        return std::unexpected(priv.error());
    }
    out.priv_params = priv->content;
    if (!reader.at_end()) {
        return ber::decode_failure("trailing fields in USM parameters");
    }
    return out;
}

Result<ScopedPdu> decode_scoped(std::span<const std::uint8_t> octets) {
    ber::Reader reader(octets);
    auto element = reader.read_tlv();
    if (!element) {
        return std::unexpected(element.error());
    }
    return decode_scoped_element(*element);
}

Result<ScopedPdu> decode_scoped_element(const ber::Tlv& tlv) {
    if (auto scoped = ber::expect_tag(tlv, ber::tag::Sequence, "scoped PDU"); !scoped) {
        return std::unexpected(scoped.error());
    }
    auto reader = ber::Reader::over(tlv);
    auto engine_id = read_octets(reader, "context engine ID");
    if (!engine_id) {
        return std::unexpected(engine_id.error());
    }
    auto name = read_octets(reader, "context name");
    if (!name) {
        return std::unexpected(name.error());
    }
    auto pdu_tlv = reader.read_tlv();
    if (!pdu_tlv) {
        return std::unexpected(pdu_tlv.error());
    }
    auto pdu = decode_pdu(*pdu_tlv);
    if (!pdu) {
        return std::unexpected(pdu.error());
    }
    if (!reader.at_end()) {
        return ber::decode_failure("trailing data in scoped PDU");
    }
    return ScopedPdu{Bytes(engine_id->content.begin(), engine_id->content.end()),
                     Bytes(name->content.begin(), name->content.end()), std::move(*pdu)};
}

} // namespace quarvel::snmp::message

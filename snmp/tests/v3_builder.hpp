/*
 * Helpers encode single BER elements (a TLV, an integer or an octet string) and join encoded parts
 * in order. RawV3 holds every field as its own pre-encoded element with a default, so a test can
 * replace one field, change a tag or add unexpected elements and octets. build() nests the fields
 * into the header, USM and security elements. With seal set, it parses its own output to find the
 * authentication-parameters field and writes the MAC there.
 */
#pragma once

// Builds SNMPv3 datagrams field by field, well-formed or not, for the message and processor tests.

#include <algorithm>
#include <optional>

#include "snmp/ber.hpp"
#include "snmp/message.hpp"
#include "snmp/message_v3.hpp"
#include "snmp/usm_crypto.hpp"

namespace quarvel::snmp::testing_v3 {

inline Bytes tlv(std::uint8_t tag, ber::Octets content) {
    return ber::encode_tlv(tag, content);
}
inline Bytes integer(std::int32_t value) {
    ber::Encoder out;
    out.put_integer(value);
    return out.to_bytes();
}
inline Bytes octets(std::string_view text) {
    return tlv(ber::tag::OctetString,
               {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}
// Copies the parts one after another into a new buffer.
inline Bytes concat(std::initializer_list<ber::Octets> parts) {
    Bytes out;
    for (auto part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A complete scoped-PDU element.
inline Bytes scoped_element(ber::Octets context_engine_id, std::string_view context_name,
                            const Pdu& pdu) {
    // The scoped PDU is a sequence of the context engine ID, the context name and the encoded PDU.
    auto encoded = message::encode_pdu(pdu);
    return tlv(ber::tag::Sequence, concat({tlv(ber::tag::OctetString, context_engine_id),
                                           octets(context_name), *encoded}));
}

// Every field of an SNMPv3 message as separate elements; build() assembles them and, with seal
// keys, splices a MAC over the result as a sender would.
struct RawV3 {
    // The defaults are version 3, message ID 77, a maximum size of 65507, flags octet 0x04 and
    // security model 3.
    Bytes version = integer(3);
    Bytes msg_id = integer(77);
    Bytes max_size = integer(65507);
    Bytes flags = tlv(ber::tag::OctetString, Bytes{0x04});
    Bytes model = integer(3);
    // The four *_extra fields are empty by default. Each is appended after the regular fields of
    // its container so a test can add unexpected elements.
    Bytes header_extra;
    // Empty by default, so the USM sequence has no engine-ID element until set_engine is called.
    Bytes engine_id;
    Bytes boots = integer(0);
    Bytes time = integer(0);
    Bytes user = octets("");
    Bytes auth_params = octets("");
    Bytes priv_params = octets("");
    Bytes usm_extra;
    Bytes security_extra;
    Bytes msg_data;
    Bytes message_extra;
    // Octets placed after the outer message element.
    Bytes trailing;
    // Replacing either tag produces a message that is well nested but wrongly tagged.
    std::uint8_t message_tag = ber::tag::Sequence;
    std::uint8_t security_tag = ber::tag::OctetString;
    // Not owned. When set, the keys must outlive every call to build().
    const LocalizedKeys* seal = nullptr;

    void set_flags(std::uint8_t value) { flags = tlv(ber::tag::OctetString, Bytes{value}); }
    void set_engine(ber::Octets id, std::int32_t engine_boots, std::int32_t engine_time) {
        engine_id = tlv(ber::tag::OctetString, id);
        boots = integer(engine_boots);
        time = integer(engine_time);
    }
    // Zero MAC octets of the length the seal keys produce.
    void zero_mac(std::size_t length) { auth_params = tlv(ber::tag::OctetString, Bytes(length)); }

    Bytes build() const {
        const Bytes header =
            tlv(ber::tag::Sequence, concat({msg_id, max_size, flags, model, header_extra}));
        const Bytes usm =
            tlv(ber::tag::Sequence,
                concat({engine_id, boots, time, user, auth_params, priv_params, usm_extra}));
        // The USM sequence is wrapped in an octet string by default.
        const Bytes security = tlv(security_tag, concat({usm, security_extra}));
        Bytes out =
            concat({tlv(message_tag, concat({version, header, security, msg_data, message_extra})),
                    trailing});
        if (seal != nullptr) {
            // Parsing the finished octets gives the offsets of the authentication field as a
            // receiver sees them.
            auto envelope = message::parse_v3_envelope(out, out.size());
            const auto& sp = envelope->security;
            // The field is zeroed first because the MAC is computed over the message with zeros in
            // that field.
            std::fill(out.begin() + sp.auth_start, out.begin() + sp.auth_end, 0);
            const usm::Mac mac =
                usm::authenticate(seal->auth_protocol, seal->auth_key.bytes(), out);
            // Copies at most the field's length, so a shorter auth_params gets a prefix of the
            // MAC.
            std::copy_n(mac.octets.begin(), std::min(mac.size, sp.auth_end - sp.auth_start),
                        out.begin() + sp.auth_start);
        }
        return out;
    }
};

} // namespace quarvel::snmp::testing_v3

#pragma once

// SNMPv3 messages with User-based Security Model parameters (RFC 3412, RFC 3414) and the scoped
// PDU. Every decoder fails only with a BerDecode error; the message processor decides what a
// decoded message means (user, MAC, decryption, time window, Reports).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "snmp/ber.hpp"
#include "snmp/error.hpp"
#include "snmp/pdu.hpp"
#include "snmp/usm_crypto.hpp"
#include "snmp/usm_keys.hpp"

namespace quarvel::snmp {

// The USM security parameters of a received message. The octet fields borrow from the datagram;
// the authentication parameters' content lies at [auth_start, auth_end) of the whole datagram.
struct SecurityParameters {
    ber::Octets engine_id;
    std::int32_t engine_boots = 0;
    std::int32_t engine_time = 0;
    ber::Octets user_name;
    ber::Octets auth_params;
    ber::Octets priv_params;
    std::size_t auth_start = 0;
    std::size_t auth_end = 0;
};

// A decoded SNMPv3 message without its scoped PDU, which may be encrypted.
struct V3Envelope {
    SecurityParameters security;
    std::int32_t msg_id = 0;
    std::int32_t msg_max_size = 0; // the sender's msgMaxSize, at least 484
    std::uint8_t msg_flags = 0;
    ber::Tlv msg_data;
};

struct ScopedPdu {
    Bytes context_engine_id;
    Bytes context_name;
    Pdu pdu;
};

// The authoritative engine named in an outgoing message.
struct EngineParameters {
    std::span<const std::uint8_t> engine_id;
    std::int32_t engine_boots = 0;
    std::int32_t engine_time = 0;
};

// What encode_v3_message needs; borrowed for the duration of the call.
struct V3MessageParameters {
    const Pdu& pdu;
    EngineParameters engine;
    // noAuthNoPriv for the unauthenticated Reports, which also give an empty user name.
    SecurityLevel level = SecurityLevel::NoAuthNoPriv;
    std::string_view user_name{};
    std::optional<ber::Octets> context_engine_id{}; // the authoritative engine's when absent
    ber::Octets context_name{};
    std::size_t max_message_size = 0;
    const LocalizedKeys* keys = nullptr; // required above noAuthNoPriv
    usm::Salt salt{};
    std::int32_t msg_id = 0;
};

namespace message {

// Encodes, encrypts and authenticates an SNMPv3 message at the given level. The encoder notes
// where it writes the authentication field (as zeros), computes the MAC over the finished message
// and fills the field in place. An authenticated message must parse: a negative msgID, engine
// boots or engine time, or a maximum size below 484 fail it with the decoder's error.
Result<void> encode_v3_message(ber::Encoder& out, const V3MessageParameters& parameters);
Result<Bytes> encode_v3_message(const V3MessageParameters& parameters);

// Parses an SNMPv3 message of at most `maximum_size` octets, leaving msgData undecoded.
Result<V3Envelope> parse_v3_envelope(std::span<const std::uint8_t> datagram,
                                     std::size_t maximum_size);
// The header, security parameters and msgData of an SNMPv3 message whose version was read by
// decode_frame (message.hpp).
Result<V3Envelope> decode_v3_fields(ber::Reader& fields);

// Decodes the msgSecurityParameters element (an OCTET STRING wrapping the USM SEQUENCE).
Result<SecurityParameters> decode_security_parameters(const ber::Tlv& tlv);

// Decodes a complete scoped-PDU element; octets after it are ignored.
Result<ScopedPdu> decode_scoped(std::span<const std::uint8_t> octets);
// Decodes a scoped PDU already read as an element.
Result<ScopedPdu> decode_scoped_element(const ber::Tlv& tlv);

} // namespace message

} // namespace quarvel::snmp

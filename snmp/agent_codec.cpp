/*
 * Decodes each datagram the agent receives into an AgentRequest, an AgentReport to send back, or
 * an error. decode_request reads the frame and routes versions 0 and 1 down the community path and
 * version 3 through decode_v3. decode_v3 checks the engine ID, user, security level, MAC,
 * decryption, context and time window in turn, using validate_security_fields for the MAC and
 * parameter checks. The shared engine runtime supplies the engine ID, boots and time and builds
 * Reports, and the user provider supplies each user's key material.
 */
#include "snmp/agent_codec.hpp"

#include <array>

#include <fmt/format.h>
#include <nettle/memops.h>

#include "snmp/message.hpp"
#include "snmp/usm_crypto.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::snmp {

namespace {

// The reportableFlag bit of msgFlags; when it is clear, report_or_drop returns an Authentication
// error instead of a Report.
constexpr std::uint8_t flag_reportable = 0x04;

// The UDP payload of an Ethernet frame: scoped PDUs up to this size are decrypted on the stack.
constexpr std::size_t stack_plaintext_size = 1472;

// Equal lengths and octets, every octet compared whatever the outcome.
bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Sizes are compared first, and an empty pair counts as equal without calling nettle, so
    // nettle only sees a non-zero length.
    return a.size() == b.size() && (a.empty() || nettle_memeql_sec(a.data(), b.data(), a.size()));
}

// RFC 3414 section 3.2 step 7b, with boots and time as received.
bool in_time_window(const SecurityParameters& security, const AuthoritativeEngineRuntime& runtime) {
    const auto boots = static_cast<std::uint32_t>(security.engine_boots);
    // The maximum boots value never falls within the window, and neither does any boots count
    // other than ours.
    if (boots == AuthoritativeEngineRuntime::max_engine_value || boots != runtime.engine_boots()) {
        return false;
    }
    const auto theirs = static_cast<std::uint32_t>(security.engine_time);
    const std::uint32_t ours = runtime.engine_time();
    // Absolute difference in unsigned arithmetic: theirs 1000 and ours 1200 give 200, over the
    // 150-second window.
    const std::uint32_t difference = theirs > ours ? theirs - ours : ours - theirs;
    return difference <= AgentMessageProcessor::time_window;
}

} // namespace

Result<AgentMessageProcessor> AgentMessageProcessor::with_user_provider_and_runtime(
    std::shared_ptr<AuthoritativeEngineRuntime> runtime,
    std::shared_ptr<const AgentUsmUserProvider> users, std::size_t max_message_size) {
    // The processor is not built below this floor; the message repeats the constant's value.
    if (max_message_size < min_message_size) {
        return std::unexpected(
            Error::config("maximum SNMP message size must be at least 484 bytes"));
    }
    return AgentMessageProcessor(std::move(runtime), std::move(users), max_message_size);
}

Result<AgentDecodeOutcome>
AgentMessageProcessor::decode_request(std::span<const std::uint8_t> datagram) const {
    QUARVEL_TRY_ASSIGN(auto frame,
                       message::decode_frame(datagram, max_message_size_, "SNMP message"));
    // msgVersion 3 is SNMPv3; 0 and 1 are the wire values of v1 and v2c, mapped below.
    if (frame.version == 3) {
        QUARVEL_TRY_ASSIGN(auto envelope, message::decode_v3_fields(frame.fields));
        return decode_v3(datagram, envelope);
    }
    if (frame.version != 0 && frame.version != 1) {
        return ber::decode_failure(fmt::format("unsupported SNMP version {}", frame.version));
    }
    QUARVEL_TRY_ASSIGN(auto community,
                       message::decode_community_fields(
                           frame.fields, frame.version == 0 ? SnmpVersion::V1 : SnmpVersion::V2c));
    // A community request has no USM material, message ID or requester maximum, so its response is
    // bounded by max_message_size_ alone.
    return AgentRequest{std::move(community.pdu),
                        CommunitySecurity{SecretBytes(community.community)},
                        nullptr,
                        std::nullopt,
                        community.version,
                        std::nullopt};
}

Result<AgentDecodeOutcome> AgentMessageProcessor::decode_v3(std::span<const std::uint8_t> datagram,
                                                            const V3Envelope& envelope) const {
    const SecurityParameters& security = envelope.security;
    const ber::Tlv& msg_data = envelope.msg_data;
    QUARVEL_TRY_ASSIGN(auto level, SecurityLevel::from_flags(envelope.msg_flags));
    const bool reportable = (envelope.msg_flags & flag_reportable) != 0;

    // A plaintext scoped PDU gives the Reports its request-id; otherwise they carry the msgID.
    std::optional<Result<ScopedPdu>> plaintext;
    std::int32_t report_request_id = envelope.msg_id;
    // An encrypted scoped PDU arrives as an OCTET STRING, so only a plaintext one is decoded here.
    // The result, good or bad, is reused below rather than decoded twice.
    if (msg_data.tag == ber::tag::Sequence) {
        plaintext = message::decode_scoped_element(msg_data);
        if (*plaintext) {
            report_request_id = (*plaintext)->pdu.request_id;
        }
    }
    // Every unauthenticated Report goes through here, built by report() with the msgID and the
    // best request-id known.
    const auto report_or_drop = [&](UsmReportKind kind) -> Result<AgentDecodeOutcome> {
        if (!reportable) {
            return std::unexpected(Error::authentication());
        }
        QUARVEL_TRY_ASSIGN(auto octets, report(*runtime_, max_message_size_, envelope.msg_id,
                                               report_request_id, kind));
        return AgentReport{std::move(octets)};
    };

    // Checked before the user, so a request with an empty engine ID gets an UnknownEngineId
    // Report.
    if (security.engine_id.empty() ||
        !equal_in_constant_time(security.engine_id, runtime_->engine_id())) {
        return report_or_drop(UsmReportKind::UnknownEngineId);
    }
    if (!is_valid_utf8(security.user_name)) {
        return ber::decode_failure("USM user name is not UTF-8");
    }
    std::string user_name(security.user_name.begin(), security.user_name.end());
    SharedUsmSecurityMaterial material = users_->active_user(user_name);
    if (!material) {
        return report_or_drop(UsmReportKind::UnknownUser);
    }
    if (material->level() != level) {
        return report_or_drop(UsmReportKind::UnsupportedSecurityLevel);
    }
    // Users without keys pass null, and validate_security_fields then accepts only noAuthNoPriv.
    const LocalizedKeys* keys = material->keys ? &*material->keys : nullptr;
    if (auto valid = validate_security_fields(level, security, keys, datagram); !valid) {
        // Only an Authentication failure becomes WrongDigest; malformed fields and a wrong
        // privacy-parameter length are returned as they are.
        if (reportable && valid.error().kind() == Error::Kind::Authentication) {
            return report_or_drop(UsmReportKind::WrongDigest);
        }
        return std::unexpected(valid.error());
    }

    // Each branch below either returns or assigns this, so the initial error is never returned.
    Result<ScopedPdu> scoped = std::unexpected(Error::authentication());
    if (level == SecurityLevel::AuthPriv) {
        if (msg_data.tag != ber::tag::OctetString) {
            return ber::decode_failure("encrypted scoped PDU is not an OCTET STRING");
        }
        if (keys == nullptr) {
            return std::unexpected(Error::authentication());
        }
        if (!keys->priv_protocol) {
            return std::unexpected(Error::privacy("missing privacy protocol"));
        }
        std::array<std::uint8_t, stack_plaintext_size> on_stack;
        Bytes on_heap;
        // The plaintext is as long as the ciphertext: a 1500-octet one exceeds the 1472-octet
        // stack buffer and is decrypted into a 1500-octet heap buffer.
        const std::size_t length = msg_data.content.size();
        if (length > on_stack.size()) {
            on_heap.resize(length);
        }
        const std::span<std::uint8_t> decrypted =
            on_heap.empty() ? std::span(on_stack).first(length) : std::span(on_heap);
        // Decryption takes the sender's boots, time and privacy parameters, not this engine's
        // clock.
        if (auto done = usm::decrypt_into(
                *keys->priv_protocol, keys->priv_key.bytes(), msg_data.content, decrypted,
                static_cast<std::uint32_t>(security.engine_boots),
                static_cast<std::uint32_t>(security.engine_time), security.priv_params);
            !done) {
            if (reportable) {
                return report_or_drop(UsmReportKind::DecryptionError);
            }
            return std::unexpected(done.error());
        }
        scoped = message::decode_scoped(decrypted);
    } else {
        if (msg_data.tag != ber::tag::Sequence) {
            return ber::decode_failure("plaintext scoped PDU is not a SEQUENCE");
        }
        // The tag was already a SEQUENCE at the first check, so plaintext holds that earlier
        // decode.
        scoped = std::move(*plaintext);
    }
    if (!scoped) {
        return std::unexpected(scoped.error());
    }
    // Refused here, before anything runs, rather than when the answer is encoded.
    if (!is_valid_utf8(scoped->context_name)) {
        return ber::decode_failure("context name is not UTF-8");
    }
    // A context engine ID other than ours is dropped with no Report.
    if (scoped->context_engine_id != runtime_->engine_id()) {
        return std::unexpected(Error::authentication());
    }
    // The window is checked last, after the MAC and decryption, so the NotInTimeWindow Report can
    // be authenticated at the user's level and carry the decrypted request-id.
    if (level != SecurityLevel::NoAuthNoPriv && !in_time_window(security, *runtime_)) {
        if (!reportable) {
            return std::unexpected(Error::authentication());
        }
        QUARVEL_TRY_ASSIGN(auto octets,
                           authenticated_report(*runtime_, max_message_size_, envelope.msg_id,
                                                scoped->pdu.request_id, user_name,
                                                scoped->context_engine_id, scoped->context_name,
                                                *material));
        return AgentReport{std::move(octets)};
    }
    return AgentRequest{std::move(scoped->pdu),
                        UsmSecurity{std::move(user_name), std::move(scoped->context_engine_id),
                                    std::move(scoped->context_name), level},
                        std::move(material),
                        envelope.msg_id,
                        SnmpVersion::V3,
                        static_cast<std::size_t>(envelope.msg_max_size)};
}

Result<void> validate_security_fields(SecurityLevel level, const SecurityParameters& security,
                                      const LocalizedKeys* keys,
                                      std::span<const std::uint8_t> datagram) {
    // noAuthNoPriv must carry no authentication or privacy parameters at all.
    if (level == SecurityLevel::NoAuthNoPriv) {
        if (!security.auth_params.empty() || !security.priv_params.empty()) {
            return ber::decode_failure("noAuthNoPriv message contains security parameters");
        }
        return {};
    }
    // The received MAC must be exactly as long as the protocol's and lie inside the datagram at
    // auth_start: with auth_start 40 and a 12-octet MAC, auth_end must be 52.
    if (keys == nullptr || security.auth_params.size() != mac_length(keys->auth_protocol) ||
        security.auth_end > datagram.size() ||
        security.auth_end - security.auth_params.size() != security.auth_start) {
        return std::unexpected(Error::authentication());
    }
    // auth_start tells authenticate where the received MAC sits in the datagram.
    const usm::Mac mac = usm::authenticate(keys->auth_protocol, keys->auth_key.bytes(), datagram,
                                           security.auth_start);
    if (!equal_in_constant_time(mac.bytes(), security.auth_params)) {
        return std::unexpected(Error::authentication());
    }
    if (level == SecurityLevel::AuthNoPriv) {
        if (!security.priv_params.empty()) {
            return ber::decode_failure("authNoPriv message contains privacy parameters");
        }
        return {};
    }
    // Privacy parameters must be eight octets. A wrong length is a Privacy error, so it never
    // turns into a WrongDigest Report.
    if (security.priv_params.size() != 8) {
        return std::unexpected(Error::privacy("privacy parameters must contain eight octets"));
    }
    return {};
}

} // namespace quarvel::snmp

/*
 * Builds the agent's outgoing SNMP messages. encode_response picks community or USM encoding from
 * the request's security variant, then checks the result against the smaller of the agent's and
 * the requester's size limits. report_pdu builds Report PDUs, which are encoded either without
 * user security or, through encode_to_user, at the user's own level. Each user-level encoding that
 * passes the context name check takes a value from the runtime's salt counter, so these calls
 * change the shared AuthoritativeEngineRuntime.
 */
#include <algorithm>

#include "snmp/agent_codec.hpp"
#include "snmp/message.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::snmp {

namespace {

// Takes one value of the salt counter. A 3DES-EDE user's salt is the engine boots followed by
// the counter's low 32 bits. The octets are most significant first.
usm::Salt take_salt(AuthoritativeEngineRuntime& runtime, const AgentUsmSecurityMaterial& material) {
    // The counter is consumed on every call, whatever the user's privacy protocol.
    const std::uint64_t old = runtime.next_salt();
    std::uint64_t value = old;
    if (material.keys && material.keys->priv_protocol == UsmPrivProtocol::TripleDesEde) {
        // Example: boots 3 and counter 0x1_0000_0005 give 0x0000_0003_0000_0005, so only the low
        // half of the counter reaches the salt.
        value = (std::uint64_t{runtime.engine_boots()} << 32) | (old & 0xFFFFFFFFU);
    }
    usm::Salt salt{};
    for (std::size_t i = 0; i < salt.size(); ++i) {
        // Octet i takes the bits from 63-8i down to 56-8i, so salt[0] is the top octet of value.
        salt[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    }
    return salt;
}

EngineParameters engine_parameters(const AuthoritativeEngineRuntime& runtime) {
    // Narrows boots and time to the signed 32-bit fields that the message parameters carry.
    return EngineParameters{runtime.engine_id(), static_cast<std::int32_t>(runtime.engine_boots()),
                            static_cast<std::int32_t>(runtime.engine_time())};
}

// Encodes a message to a user at the user's own level with a fresh salt.
Result<void> encode_to_user(ber::Encoder& out, AuthoritativeEngineRuntime& runtime,
                            std::size_t max_message_size, std::optional<std::int32_t> msg_id,
                            const Pdu& pdu, std::string_view user_name,
                            std::span<const std::uint8_t> context_engine_id,
                            std::span<const std::uint8_t> context_name,
                            const AgentUsmSecurityMaterial& material) {
    // The name is checked before any salt is taken, so a rejected name leaves the counter
    // untouched.
    if (!is_valid_utf8(context_name)) {
        return std::unexpected(Error::ber_decode("context name is not UTF-8"));
    }
    const EngineParameters engine = engine_parameters(runtime);
    // The salt is taken before the message ID check, so a request without an ID still advances the
    // counter.
    const usm::Salt salt = take_salt(runtime, material);
    if (!msg_id) {
        return std::unexpected(Error::ber_encode("SNMPv3 request has no message ID"));
    }
    // keys is null when the material holds no keys.
    return message::encode_v3_message(out, V3MessageParameters{
                                               .pdu = pdu,
                                               .engine = engine,
                                               .level = material.level(),
                                               .user_name = user_name,
                                               .context_engine_id = context_engine_id,
                                               .context_name = context_name,
                                               .max_message_size = max_message_size,
                                               .keys = material.keys ? &*material.keys : nullptr,
                                               .salt = salt,
                                               .msg_id = *msg_id,
                                           });
}

} // namespace

Pdu report_pdu(std::int32_t request_id, UsmReportKind kind) {
    Pdu pdu;
    pdu.pdu_type = PduType::Report;
    pdu.request_id = request_id;
    // A Report carries one binding: the OID report_oid gives for `kind`, with the Counter32 value
    // 1.
    pdu.varbinds.push_back(VarBind{report_oid(kind), Value::counter32(1)});
    return pdu;
}

Result<Bytes> AgentMessageProcessor::report(AuthoritativeEngineRuntime& runtime,
                                            std::size_t max_message_size, std::int32_t msg_id,
                                            std::int32_t request_id, UsmReportKind kind) {
    const Pdu pdu = report_pdu(request_id, kind);
    // Only the PDU, engine, size limit and ID are set; the other fields keep their defaulted
    // values, so no user name or keys are supplied.
    return message::encode_v3_message(V3MessageParameters{
        .pdu = pdu,
        .engine = engine_parameters(runtime),
        .max_message_size = max_message_size,
        .msg_id = msg_id,
    });
}

Result<Bytes> AgentMessageProcessor::authenticated_report(
    AuthoritativeEngineRuntime& runtime, std::size_t max_message_size, std::int32_t msg_id,
    std::int32_t request_id, std::string_view user_name,
    std::span<const std::uint8_t> context_engine_id, std::span<const std::uint8_t> context_name,
    const AgentUsmSecurityMaterial& material) {
    ber::Encoder out;
    // Always reports NotInTimeWindow, at the user's own level; the plain msg_id converts to the
    // optional that encode_to_user requires.
    QUARVEL_TRY(encode_to_user(out, runtime, max_message_size, msg_id,
                               report_pdu(request_id, UsmReportKind::NotInTimeWindow), user_name,
                               context_engine_id, context_name, material));
    return out.to_bytes();
}

Result<ber::Octets> AgentMessageProcessor::encode_response(const AgentRequest& request,
                                                           const Pdu& pdu,
                                                           ber::Encoder& out) const {
    // Clearing first makes a reused encoder start empty, so the size check below sees only this
    // message.
    out.clear();
    if (const auto* community = std::get_if<CommunitySecurity>(&request.security)) {
        QUARVEL_TRY(message::encode_community_message(out, request.version,
                                                      community->community.bytes(), pdu));
    } else {
        const auto& usm = std::get<UsmSecurity>(request.security);
        // A USM request without resolved material cannot be encoded for its user and is refused as
        // an authentication error.
        if (!request.usm_material) {
            return std::unexpected(Error::authentication());
        }
        QUARVEL_TRY(encode_to_user(out, *runtime_, max_message_size_, request.message_id, pdu,
                                   usm.user_name, usm.context_engine_id, usm.context_name,
                                   *request.usm_material));
    }
    // The requester's limit can only lower the agent's own. For example, agent 65507 and request
    // 1500 give 1500, and a request without a limit gives 65507.
    const std::size_t limit =
        std::min(max_message_size_, request.max_message_size.value_or(max_message_size_));
    if (out.size() > limit) {
        return std::unexpected(Error::message_too_large(out.size(), limit));
    }
    // The returned octets borrow `out`'s buffer and stay valid only until `out` is written again.
    return out.bytes();
}

Result<Bytes> AgentMessageProcessor::encode_response(const AgentRequest& request,
                                                     const Pdu& pdu) const {
    ber::Encoder out;
    // The octets are copied because they borrow the local encoder, which is destroyed on return.
    QUARVEL_TRY_ASSIGN(auto octets, encode_response(request, pdu, out));
    return Bytes(octets.begin(), octets.end());
}

} // namespace quarvel::snmp

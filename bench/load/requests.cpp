/*
 * Builds the requests the load generator sends and checks what comes back. SNMPv2c requests are
 * encoded once with a fixed marker as request-id; make_template finds where the marker sits so
 * patch_id can later overwrite those four octets with a real id. SNMPv3 requests are encrypted and
 * authenticated on each send from a V3Session, with engine time moved on by the seconds since
 * discovery and the request-id reused as msgID. reply_id pulls only the id out of an answer so the
 * caller can find its slot, and check_reply then decodes the answer fully against the names
 * expected for that kind.
 */
#include "bench/load/requests.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "snmp/agent_codec.hpp"
#include "snmp/ber.hpp"
#include "snmp/message.hpp"
#include "snmp/usm_crypto.hpp"

namespace quarvel::bench {

namespace {

using snmp::Bytes;
using snmp::Oid;
using snmp::Pdu;
using snmp::PduType;

// Positive with a top octet of 0x4A, so BER encodes it in exactly four content octets, 02 04 4A 5B
// 6C 7D, which is the pattern id_offset searches for.
constexpr std::int32_t marker_id = 0x4A5B6C7D;
// Used both as the maximum message size announced in SNMPv3 requests and as the size limit when
// parsing answers.
constexpr std::size_t max_datagram = 65535;

// A request that cannot be encoded leaves nothing to send, so the process ends with status 2.
Bytes encoded(snmp::Result<Bytes> result) {
    if (!result) {
        fmt::print(stderr, "loadgen: cannot encode a request: {}\n", result.error().message());
        std::exit(2);
    }
    return std::move(*result);
}

// The request-id content follows the octets 02 04 in front of the marker.
std::size_t id_offset(const Bytes& octets) {
    const std::uint8_t pattern[] = {0x02, 0x04, 0x4A, 0x5B, 0x6C, 0x7D};
    auto found = std::search(octets.begin(), octets.end(), std::begin(pattern), std::end(pattern));
    if (found == octets.end()) {
        fmt::print(stderr, "loadgen: the encoded request holds no request-id marker\n");
        std::exit(2);
    }
    // The +2 steps over the INTEGER tag and length octets to the first content octet, which is
    // where patch_id writes.
    return static_cast<std::size_t>(found - octets.begin()) + 2;
}

// Checks the type, then the request-id, then error-status, then the binding count, then each name
// in order, and reports only the first mismatch. Binding values are never compared.
std::optional<std::string> check_pdu(const Pdu& pdu, std::int32_t id, std::span<const Oid> names) {
    if (pdu.pdu_type != PduType::Response) {
        return fmt::format("PDU type {} instead of Response", snmp::pdu_type_name(pdu.pdu_type));
    }
    if (pdu.request_id != id) {
        return fmt::format("request-id {} instead of {}", pdu.request_id, id);
    }
    if (pdu.error_status != 0) {
        return fmt::format("error-status {}", pdu.error_status);
    }
    if (pdu.varbinds.size() != names.size()) {
        return fmt::format("{} bindings instead of {}", pdu.varbinds.size(), names.size());
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (pdu.varbinds[i].name != names[i]) {
            return fmt::format("binding {} is {} instead of {}", i + 1,
                               pdu.varbinds[i].name.to_string(), names[i].to_string());
        }
    }
    return std::nullopt;
}

std::optional<std::string> check_v3(const V3Session& session, std::int32_t id,
                                    std::span<const std::uint8_t> datagram) {
    auto pdu = v3_reply_pdu(session, id, datagram);
    if (!pdu) {
        return pdu.error();
    }
    const Oid names[] = {sys_descr()};
    return check_pdu(*pdu, id, names);
}

} // namespace

Oid sys_descr() {
    return Oid{1, 3, 6, 1, 2, 1, 1, 1, 0};
}

Oid system_group() {
    return Oid{1, 3, 6, 1, 2, 1, 1};
}

// The row's index is the view name as a length-prefixed string followed by the subtree as a
// length-prefixed OID. Example: manager 3 gives view "bench-3", appended as 7 and then its seven
// character codes, followed by 8, 1, 3, 6, 1, 4, 1, 99999, 3.
Oid vacm_row_status(std::uint32_t manager) {
    const auto name = fmt::format("bench-{}", manager);
    Oid oid{1, 3, 6, 1, 6, 3, 16, 1, 5, 2, 1, 6, static_cast<std::uint32_t>(name.size())};
    for (const char octet : name) {
        oid = oid.appended(static_cast<unsigned char>(octet));
    }
    for (const std::uint32_t arc : {8u, 1u, 3u, 6u, 1u, 4u, 1u, 99999u, manager}) {
        oid = oid.appended(arc);
    }
    return oid;
}

// Bit 30 is always set and bit 31 never, so the id is positive and at least 0x40000000. Its BER
// INTEGER therefore needs exactly four octets, like the marker it replaces. Example: thread 2,
// sequence 5 gives 0x40800005. The thread keeps 8 bits at positions 22 to 29 and the sequence
// keeps the low 22 bits.
std::int32_t request_id(std::uint32_t thread, std::uint32_t sequence) {
    return static_cast<std::int32_t>(0x40000000u | ((thread & 0xFFu) << 22) |
                                     (sequence & 0x3FFFFFu));
}

Template make_template(const std::string& community, PduType type, const Oid& name,
                       std::int32_t max_repetitions) {
    // For GetBulk, the error-index position carries max-repetitions and error-status 0 means no
    // non-repeaters. The single binding holds a NULL value, as request bindings do.
    Pdu pdu{.varbinds = {snmp::VarBind{.name = name, .value = snmp::Value::null()}},
            .request_id = marker_id,
            .error_status = 0,
            .error_index = type == PduType::GetBulk ? max_repetitions : 0,
            .pdu_type = type};
    const std::span community_octets(reinterpret_cast<const std::uint8_t*>(community.data()),
                                     community.size());
    Template out{.octets = encoded(snmp::message::encode_community_message(snmp::SnmpVersion::V2c,
                                                                           community_octets, pdu))};
    out.id_offset = id_offset(out.octets);
    return out;
}

// Writes big-endian: 0x40800005 becomes 40 80 00 05. The offset must have four octets after it, as
// id_offset guarantees for a template.
void patch_id(Bytes& octets, std::size_t offset, std::int32_t id) {
    const auto value = static_cast<std::uint32_t>(id);
    for (std::size_t i = 0; i < 4; ++i) {
        octets[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

Bytes v3_request(const V3Session& session, const Pdu& pdu, std::uint64_t salt,
                 std::int64_t now_ns) {
    // Estimates the agent's clock as its engineTime at discovery plus the whole seconds elapsed
    // since then on the monotonic clock. Example: found at engineTime 1000, sent 42.7 s later, the
    // request claims 1042.
    const auto elapsed = static_cast<std::int32_t>((now_ns - session.found_ns) / 1'000'000'000);
    snmp::V3MessageParameters parameters{.pdu = pdu,
                                         .engine = {.engine_id = session.engine_id,
                                                    .engine_boots = session.engine_boots,
                                                    .engine_time = session.engine_time + elapsed},
                                         .level = snmp::SecurityLevel::AuthPriv,
                                         .user_name = session.credentials.user_name,
                                         .max_message_size = max_datagram,
                                         .keys = &session.keys,
                                         .salt = {},
                                         .msg_id = pdu.request_id};
    // Puts the most significant octet of the salt first, so the thread number held in its top
    // octet leads.
    for (std::size_t i = 0; i < parameters.salt.size(); ++i) {
        parameters.salt[i] = static_cast<std::uint8_t>(salt >> (56 - 8 * i));
    }
    return encoded(snmp::message::encode_v3_message(parameters));
}

Bytes v3_get(const V3Session& session, std::int32_t id, std::uint64_t salt, std::int64_t now_ns) {
    const Pdu pdu{.varbinds = {snmp::VarBind{.name = sys_descr(), .value = snmp::Value::null()}},
                  .request_id = id,
                  .error_status = 0,
                  .error_index = 0,
                  .pdu_type = PduType::Get};
    return v3_request(session, pdu, salt, now_ns);
}

Bytes vacm_set(const V3Session& session, std::uint32_t manager, bool create, std::int32_t id,
               std::uint64_t salt, std::int64_t now_ns) {
    // The RowStatus values createAndGo and destroy.
    constexpr std::int32_t create_and_go = 4;
    constexpr std::int32_t destroy = 6;
    const Pdu pdu{.varbinds = {snmp::VarBind{
                      .name = vacm_row_status(manager),
                      .value = snmp::Value::integer(create ? create_and_go : destroy)}},
                  .request_id = id,
                  .error_status = 0,
                  .error_index = 0,
                  .pdu_type = PduType::Set};
    return v3_request(session, pdu, salt, now_ns);
}

std::expected<Pdu, std::string> v3_reply_pdu(const V3Session& session, std::int32_t id,
                                             std::span<const std::uint8_t> datagram) {
    auto envelope = snmp::message::parse_v3_envelope(datagram, max_datagram);
    if (!envelope) {
        return std::unexpected(envelope.error().message());
    }
    // Flags 0x03 mean authenticated and encrypted with the reportable bit clear. A reply with any
    // other flags, or with a msgID other than the request's, is refused before any key is used.
    if (envelope->msg_id != id || envelope->msg_flags != 0x03) {
        return std::unexpected(
            fmt::format("msgID {} flags {:#x}", envelope->msg_id, envelope->msg_flags));
    }
    const auto& security = envelope->security;
    // Passes the whole datagram in and checks the security fields against the session's keys
    // before decryption is tried.
    if (auto valid = snmp::validate_security_fields(snmp::SecurityLevel::AuthPriv, security,
                                                    &session.keys, datagram);
        !valid) {
        return std::unexpected(valid.error().message());
    }
    // Decrypts using the engine boots and time that the answer itself carries, not the session's
    // estimate.
    auto plaintext = snmp::usm::decrypt(
        *session.keys.priv_protocol, session.keys.priv_key.bytes(), envelope->msg_data.content,
        static_cast<std::uint32_t>(security.engine_boots),
        static_cast<std::uint32_t>(security.engine_time), security.priv_params);
    if (!plaintext) {
        return std::unexpected(plaintext.error().message());
    }
    auto scoped = snmp::message::decode_scoped(*plaintext);
    if (!scoped) {
        return std::unexpected(scoped.error().message());
    }
    return std::move(scoped->pdu);
}

// Reads only the outer SEQUENCE and the version. An SNMPv3 answer is not decrypted here, because
// the msgID from its envelope is enough to find the slot.
std::optional<ReplyId> reply_id(std::span<const std::uint8_t> datagram) {
    snmp::ber::Reader outer(datagram);
    auto message = outer.read_expected(snmp::ber::tag::Sequence, "message");
    if (!message) {
        return std::nullopt;
    }
    auto reader = snmp::ber::Reader::over(*message);
    auto version = reader.read_expected(snmp::ber::tag::Integer, "version");
    // A version longer than one octet counts as a datagram carrying no id, which the caller
    // tallies as unexpected.
    if (!version || version->content.size() != 1) {
        return std::nullopt;
    }
    if (version->content[0] == 3) {
        auto envelope = snmp::message::parse_v3_envelope(datagram, max_datagram);
        if (!envelope) {
            return std::nullopt;
        }
        return ReplyId{.id = envelope->msg_id, .v3 = true};
    }
    // Sends every version other than 3 through the full community decoder, so a version 0 message
    // also yields an id; only check_reply's version test tells it apart.
    auto decoded = snmp::message::decode_community_request(datagram, max_datagram);
    if (!decoded) {
        return std::nullopt;
    }
    return ReplyId{.id = decoded->pdu.request_id, .v3 = false};
}

std::optional<std::string> check_reply(const Workload& workload, Kind kind, std::size_t step,
                                       std::int32_t id, std::span<const std::uint8_t> datagram) {
    // Handles the SNMPv3 kinds first because their answer must be decrypted before any name can be
    // compared.
    if (kind == Kind::V3Get) {
        return check_v3(*workload.v3, id, datagram);
    }
    if (kind == Kind::VacmSet) {
        auto pdu = v3_reply_pdu(*workload.v3, id, datagram);
        if (!pdu) {
            return pdu.error();
        }
        // For vacmset, the slot's step is its manager number, so the answer must name that
        // manager's row.
        const Oid names[] = {vacm_row_status(static_cast<std::uint32_t>(step))};
        return check_pdu(*pdu, id, names);
    }
    auto decoded = snmp::message::decode_community_request(datagram, max_datagram);
    if (!decoded) {
        return decoded.error().message();
    }
    if (decoded->version != snmp::SnmpVersion::V2c) {
        return "not an SNMPv2c message";
    }
    switch (kind) {
    case Kind::Get: {
        const Oid names[] = {sys_descr()};
        return check_pdu(decoded->pdu, id, names);
    }
    case Kind::GetNext:
        // A GETNEXT step expects exactly one binding: the name recorded for that step of the walk.
        return check_pdu(decoded->pdu, id, std::span(&workload.walk_answers[step], 1));
    case Kind::GetBulk:
        return check_pdu(decoded->pdu, id, workload.bulk_answers);
    // Never reached, since both SNMPv3 kinds returned above; they are listed so the switch covers
    // every Kind.
    case Kind::V3Get:
    case Kind::VacmSet:
        break;
    }
    return std::nullopt;
}

} // namespace quarvel::bench

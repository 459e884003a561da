#pragma once

// The requests the load generator sends and how it recognises their answers. SNMPv2c requests are
// encoded once and only their request-id is rewritten per send; SNMPv3 requests are encrypted and
// authenticated per send with keys localized to the engine found by discovery.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "snmp/message_v3.hpp"
#include "snmp/oid.hpp"
#include "snmp/pdu.hpp"
#include "snmp/usm_keys.hpp"
#include "snmp/value.hpp"

namespace quarvel::bench {

enum class Kind : std::uint8_t { Get, GetNext, GetBulk, V3Get, VacmSet };

// An SNMPv2c request encoded once, with the position of its 4-octet request-id content.
struct Template {
    snmp::Bytes octets;
    std::size_t id_offset = 0;
};

// The SNMPv3 engine and user the generator talks to.
struct V3Session {
    snmp::Bytes engine_id;
    std::int32_t engine_boots = 0;
    std::int32_t engine_time = 0; // at `found`
    std::int64_t found_ns = 0;    // monotonic time of discovery
    snmp::UsmCredentials credentials;
    snmp::LocalizedKeys keys;
};

// What came back for one datagram: the id it answers (request-id, or msgID for SNMPv3).
struct ReplyId {
    std::int32_t id = 0;
    bool v3 = false;
};

// Everything one generator thread needs to build and check requests; shared read-only.
struct Workload {
    std::string community;
    Template get;
    std::vector<Template> walk_steps;    // GETNEXT of the system group, step by step
    std::vector<snmp::Oid> walk_answers; // the name each step must answer with
    Template bulk;
    std::vector<snmp::Oid> bulk_answers;
    std::optional<V3Session> v3;
};

// An id whose INTEGER content is always exactly 4 octets, so it can be rewritten in place.
std::int32_t request_id(std::uint32_t thread, std::uint32_t sequence);

Template make_template(const std::string& community, snmp::PduType type, const snmp::Oid& name,
                       std::int32_t max_repetitions = 0);
void patch_id(snmp::Bytes& octets, std::size_t offset, std::int32_t id);

// Encrypts and authenticates `pdu` (authPriv), with its request-id as msgID.
snmp::Bytes v3_request(const V3Session& session, const snmp::Pdu& pdu, std::uint64_t salt,
                       std::int64_t now_ns);
// Encrypts and authenticates one GET sysDescr.0 with msgID and request-id `id`.
snmp::Bytes v3_get(const V3Session& session, std::int32_t id, std::uint64_t salt,
                   std::int64_t now_ns);
// Creates (createAndGo) or destroys the vacmViewTreeFamilyTable row of manager `manager` (view
// "bench-<manager>", subtree enterprises.99999.<manager>) in one authPriv SET.
snmp::Bytes vacm_set(const V3Session& session, std::uint32_t manager, bool create, std::int32_t id,
                     std::uint64_t salt, std::int64_t now_ns);
// The PDU of an authPriv answer with msgID `id`, or what is wrong with the datagram.
std::expected<snmp::Pdu, std::string> v3_reply_pdu(const V3Session& session, std::int32_t id,
                                                   std::span<const std::uint8_t> datagram);

// The id a datagram carries, or nothing when it is no SNMP message at all.
std::optional<ReplyId> reply_id(std::span<const std::uint8_t> datagram);

// Nothing when `datagram` is the right answer to request `id` of `kind` (walk step `step`);
// otherwise what is wrong with it.
std::optional<std::string> check_reply(const Workload& workload, Kind kind, std::size_t step,
                                       std::int32_t id, std::span<const std::uint8_t> datagram);

// sysDescr.0, the system group, and the vacmViewTreeFamilyStatus instance of a manager's row.
snmp::Oid sys_descr();
snmp::Oid system_group();
snmp::Oid vacm_row_status(std::uint32_t manager);

} // namespace quarvel::bench

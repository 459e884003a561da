#pragma once

// The agent's authoritative SNMP engine: turns one received datagram into a request, a USM
// Report to send back at once, or an error (only BerDecode, Authentication or Privacy); and turns
// the response PDU of a request into the octets to send.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "snmp/engine_runtime.hpp"
#include "snmp/error.hpp"
#include "snmp/message_v3.hpp"
#include "snmp/pdu.hpp"
#include "snmp/secret.hpp"
#include "snmp/usm_material.hpp"
#include "snmp/usm_report.hpp"

namespace quarvel::snmp {

// Key material shared read-only: a user's keys are never copied per request, and a holder keeps
// them valid however the user is changed meanwhile.
using SharedUsmSecurityMaterial = std::shared_ptr<const AgentUsmSecurityMaterial>;

// Where the processor finds SNMPv3 users; called from many request tasks at once.
class AgentUsmUserProvider {
public:
    virtual ~AgentUsmUserProvider() = default;
    // The key material of the named user when it exists and is active, else null.
    virtual SharedUsmSecurityMaterial active_user(std::string_view user_name) const = 0;
    // Every active user, in name order.
    virtual std::vector<std::pair<std::string, SharedUsmSecurityMaterial>> active_users() const = 0;
};

// One configured SNMPv3 user.
struct AgentUsmUser {
    UsmCredentials credentials;
};

struct CommunitySecurity {
    SecretBytes community;
};

struct UsmSecurity {
    std::string user_name;
    Bytes context_engine_id;
    Bytes context_name;
    SecurityLevel level = SecurityLevel::NoAuthNoPriv;
};

using AgentRequestSecurity = std::variant<CommunitySecurity, UsmSecurity>;

// A decoded request, owned by the request task.
struct AgentRequest {
    Pdu pdu;
    AgentRequestSecurity security;
    SharedUsmSecurityMaterial usm_material; // SNMPv3 only
    std::optional<std::int32_t> message_id; // SNMPv3 only
    SnmpVersion version = SnmpVersion::V1;
    // SNMPv3 only: the requester's msgMaxSize, which bounds the response too.
    std::optional<std::size_t> max_message_size;
};

// An encoded Report, to be sent to the datagram's sender as it is.
struct AgentReport {
    Bytes octets;
};

using AgentDecodeOutcome = std::variant<AgentRequest, AgentReport>;

class AgentMessageProcessor {
public:
    // The engine time window of RFC 3414, in seconds either way.
    static constexpr std::uint32_t time_window = 150;
    static constexpr std::size_t min_message_size = 484;

    static Result<AgentMessageProcessor>
    with_user_provider_and_runtime(std::shared_ptr<AuthoritativeEngineRuntime> runtime,
                                   std::shared_ptr<const AgentUsmUserProvider> users,
                                   std::size_t max_message_size);

    Result<AgentDecodeOutcome> decode_request(std::span<const std::uint8_t> datagram) const;

    // Fails with MessageTooLarge when the encoded message is longer than the maximum size or,
    // for an SNMPv3 request, than the requester's msgMaxSize.
    Result<Bytes> encode_response(const AgentRequest& request, const Pdu& pdu) const;
    // The same into `out`, cleared first: the returned octets live in `out` until its next use,
    // so an encoder reused from request to request stops allocating.
    Result<ber::Octets> encode_response(const AgentRequest& request, const Pdu& pdu,
                                        ber::Encoder& out) const;

    // An unauthenticated Report (noAuthNoPriv, empty user name); the salt counter is untouched.
    static Result<Bytes> report(AuthoritativeEngineRuntime& runtime, std::size_t max_message_size,
                                std::int32_t msg_id, std::int32_t request_id, UsmReportKind kind);
    // A NotInTimeWindow Report at the user's own level, with a fresh salt.
    static Result<Bytes> authenticated_report(AuthoritativeEngineRuntime& runtime,
                                              std::size_t max_message_size, std::int32_t msg_id,
                                              std::int32_t request_id, std::string_view user_name,
                                              std::span<const std::uint8_t> context_engine_id,
                                              std::span<const std::uint8_t> context_name,
                                              const AgentUsmSecurityMaterial& material);

private:
    AgentMessageProcessor(std::shared_ptr<AuthoritativeEngineRuntime> runtime,
                          std::shared_ptr<const AgentUsmUserProvider> users,
                          std::size_t max_message_size)
        : runtime_(std::move(runtime)), users_(std::move(users)),
          max_message_size_(max_message_size) {}

    // The rest of decode_request for an SNMPv3 message: user, MAC, decryption, time window.
    Result<AgentDecodeOutcome> decode_v3(std::span<const std::uint8_t> datagram,
                                         const V3Envelope& envelope) const;

    std::shared_ptr<AuthoritativeEngineRuntime> runtime_;
    std::shared_ptr<const AgentUsmUserProvider> users_;
    std::size_t max_message_size_;
};

// The Report PDU of a kind: one usmStats binding with Counter32 1.
Pdu report_pdu(std::int32_t request_id, UsmReportKind kind);

// Checks the security fields of a message against its level and the user's keys, verifying the
// MAC over the datagram with its authentication field counted as zeros.
Result<void> validate_security_fields(SecurityLevel level, const SecurityParameters& security,
                                      const LocalizedKeys* keys,
                                      std::span<const std::uint8_t> datagram);

} // namespace quarvel::snmp

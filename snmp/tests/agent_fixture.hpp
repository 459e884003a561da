/*
 * Gives tests both ends of an SNMPv3 exchange: an agent-side processor over an in-memory user map
 * and a seam the test controls, plus manager-side helpers that build requests and open the agent's
 * answers. A test registers users on TestAgent::users with derive(), encodes a request with
 * client_request() or edits the RawV3 from client_raw() before build(), hands the bytes to the
 * processor, and reads the reply with open_message() using the same localized keys. The engine ID
 * and boots constants feed both the runtime and the request defaults, so an unedited request names
 * the agent's own engine.
 */
#pragma once

// An agent-side message processor with in-memory users, and the manager's side of the wire: a
// request builder and a reader for the agent's answers. Shared by the processor tests, the fuzz
// target and the benchmark.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "snmp/agent_codec.hpp"
#include "snmp/tests/manual_seam.hpp"
#include "snmp/tests/v3_builder.hpp"
#include "support/expected.hpp"

namespace quarvel::snmp::testing_agent {

// Engine ID the runtime is created with, and the default engine ID for derive() and for both
// engine fields of ClientRequest.
inline const Bytes agent_engine = {0x80, 0x00, 0x1f, 0x88, 0x80, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};
// Boots the runtime is created with and the default boots a ClientRequest claims.
inline constexpr std::uint32_t agent_boots = 5;

// Users held in a map; the agent's user store in miniature.
class MapUsers final : public AgentUsmUserProvider {
public:
    // insert_or_assign replaces an existing user of the same name; pointers already handed out
    // keep the old material alive because it is held by shared_ptr.
    void add(std::string name, AgentUsmSecurityMaterial material) {
        users_.insert_or_assign(
            std::move(name), std::make_shared<const AgentUsmSecurityMaterial>(std::move(material)));
    }
    // The transparent comparator lets find() take the string_view without building a std::string;
    // an unknown name yields nullptr.
    SharedUsmSecurityMaterial active_user(std::string_view name) const override {
        auto found = users_.find(name);
        return found == users_.end() ? nullptr : found->second;
    }
    // Copies every entry, in the map's name order.
    std::vector<std::pair<std::string, SharedUsmSecurityMaterial>> active_users() const override {
        return {users_.begin(), users_.end()};
    }

private:
    std::map<std::string, SharedUsmSecurityMaterial, std::less<>> users_;
};

// Starts from credentials with no authentication, replaces them with authenticated ones when auth
// is given, then adds privacy when priv is given, and localizes the result to engine_id.
inline AgentUsmSecurityMaterial derive(std::string_view name, std::optional<UsmAuthProtocol> auth,
                                       std::optional<UsmPrivProtocol> priv,
                                       std::string_view auth_password,
                                       std::string_view priv_password,
                                       const Bytes& engine_id = agent_engine) {
    UsmCredentials credentials{std::string(name)};
    if (auth) {
        credentials = UsmCredentials::authenticated(std::string(name), *auth,
                                                    SecretBytes::from_text(auth_password));
    }
    if (priv) {
        credentials =
            std::move(credentials).with_privacy(*priv, SecretBytes::from_text(priv_password));
    }
    // The result is dereferenced without a check, so callers pass only combinations that
    // from_credentials accepts.
    return *AgentUsmSecurityMaterial::from_credentials(credentials, engine_id);
}

// A processor over a runtime whose clock and salt start the test controls.
struct TestAgent {
    // Source of the runtime's clock and random values; the test moves it by hand.
    testing_seam::ManualSeam seam;
    std::shared_ptr<MapUsers> users = std::make_shared<MapUsers>();
    std::shared_ptr<AuthoritativeEngineRuntime> runtime;
    // Optional so the processor can be built in the constructor body, after the runtime it needs
    // exists.
    std::optional<AgentMessageProcessor> processor;

    explicit TestAgent(std::size_t max_message_size = 1500,
                       std::uint64_t salt_start = 0x1122334455667788) {
        // Set before create() so the runtime is built over the chosen start value.
        seam.random = salt_start;
        runtime = *AuthoritativeEngineRuntime::create(agent_engine, agent_boots, seam.seam());
        // Shares the same users pointer, so users added after construction are visible to the
        // processor.
        processor.emplace(*AgentMessageProcessor::with_user_provider_and_runtime(runtime, users,
                                                                                 max_message_size));
    }
};

// What a manager puts into one SNMPv3 request.
struct ClientRequest {
    Pdu pdu;
    std::string user;
    SecurityLevel level = SecurityLevel::NoAuthNoPriv;
    // Not owned; client_raw stores this pointer as the seal, so the keys must outlive the RawV3
    // and its build().
    const LocalizedKeys* keys = nullptr;
    // Adds the 0x04 reportable bit to msgFlags.
    bool reportable = true;
    Bytes engine_id = agent_engine;
    std::int32_t boots = agent_boots;
    std::int32_t time = 0;
    Bytes context_engine_id = agent_engine;
    std::string context_name;
    std::int32_t msg_id = 77;
    std::int32_t max_size = 65507;
    // Used only as the privacy parameters and encryption salt at AuthPriv.
    usm::Salt salt{0, 0, 0, 0, 0, 0, 0, 42};
};

// The request's fields, sealed with the keys at authenticated levels; callers may change fields
// before build().
inline testing_v3::RawV3 client_raw(const ClientRequest& r) {
    using namespace testing_v3;
    RawV3 raw;
    raw.msg_id = integer(r.msg_id);
    raw.max_size = integer(r.max_size);
    // Flags are the level's bits plus 0x04 when reportable.
    raw.set_flags(static_cast<std::uint8_t>(r.level.flag_bits() | (r.reportable ? 0x04 : 0)));
    raw.set_engine(r.engine_id, r.boots, r.time);
    raw.user = octets(r.user);
    const Bytes scoped = scoped_element(r.context_engine_id, r.context_name, r.pdu);
    raw.msg_data = scoped;
    // With keys, the MAC field is zero-filled to the protocol's length and the keys are attached
    // so build() can seal; without keys the flags still claim the level but nothing is sealed.
    if (r.level != SecurityLevel::NoAuthNoPriv && r.keys != nullptr) {
        raw.zero_mac(mac_length(r.keys->auth_protocol));
        raw.seal = r.keys;
    }
    // Encrypts the plaintext scoped PDU with the request's own boots, time and salt, then replaces
    // msg_data with the ciphertext as an OCTET STRING and sends the salt as privacy parameters.
    if (r.level == SecurityLevel::AuthPriv && r.keys != nullptr && r.keys->priv_protocol) {
        auto ciphertext = usm::encrypt(*r.keys->priv_protocol, r.keys->priv_key.bytes(), scoped,
                                       static_cast<std::uint32_t>(r.boots),
                                       static_cast<std::uint32_t>(r.time), r.salt);
        raw.msg_data = tlv(ber::tag::OctetString, *ciphertext);
        raw.priv_params = tlv(ber::tag::OctetString, r.salt);
    }
    return raw;
}

// Shortcut for when no field needs editing after client_raw().
inline Bytes client_request(const ClientRequest& r) {
    return client_raw(r).build();
}

// An agent's answer as a manager sees it after checking the MAC and decrypting.
struct OpenedMessage {
    std::uint8_t flags = 0;
    std::int32_t msg_id = 0;
    Bytes engine_id;
    std::int32_t boots = 0;
    std::int32_t time = 0;
    std::string user;
    Bytes priv_params;
    // Stays false unless the answer's auth flag is set and keys were given.
    bool mac_ok = false;
    ScopedPdu scoped;
};

inline Result<OpenedMessage> open_message(std::span<const std::uint8_t> octets,
                                          const LocalizedKeys* keys) {
    // The whole buffer size is passed as the size limit, so a parsed answer is never refused for
    // length.
    QUARVEL_TRY_ASSIGN(auto envelope, message::parse_v3_envelope(octets, octets.size()));
    const auto& sp = envelope.security;
    OpenedMessage out;
    out.flags = envelope.msg_flags;
    out.msg_id = envelope.msg_id;
    out.engine_id.assign(sp.engine_id.begin(), sp.engine_id.end());
    out.boots = sp.engine_boots;
    out.time = sp.engine_time;
    out.user.assign(sp.user_name.begin(), sp.user_name.end());
    out.priv_params.assign(sp.priv_params.begin(), sp.priv_params.end());
    // The MAC result is only recorded; a bad MAC does not stop the answer from being opened.
    if ((out.flags & 0x01) != 0 && keys != nullptr) {
        out.mac_ok =
            validate_security_fields(*SecurityLevel::from_flags(out.flags), sp, keys, octets)
                .has_value();
    }
    // Result has no empty state, so it starts as an error; each branch below either reassigns it
    // or returns.
    Result<ScopedPdu> scoped = std::unexpected(Error::authentication());
    if ((out.flags & 0x02) != 0) {
        // A privacy-flagged answer cannot be opened without a privacy key, and that is reported as
        // a privacy error.
        if (keys == nullptr || !keys->priv_protocol) {
            return std::unexpected(Error::privacy("no key to open the answer"));
        }
        // Decrypts with the boots, time and salt the answer itself carries, not the request's.
        QUARVEL_TRY_ASSIGN(
            auto plaintext,
            usm::decrypt(*keys->priv_protocol, keys->priv_key.bytes(), envelope.msg_data.content,
                         static_cast<std::uint32_t>(sp.engine_boots),
                         static_cast<std::uint32_t>(sp.engine_time), sp.priv_params));
        scoped = message::decode_scoped(plaintext);
    } else {
        scoped = message::decode_scoped_element(envelope.msg_data);
    }
    // A scoped PDU that fails to decode makes the whole call fail with that error.
    if (!scoped) {
        return std::unexpected(scoped.error());
    }
    out.scoped = std::move(*scoped);
    return out;
}

} // namespace quarvel::snmp::testing_agent

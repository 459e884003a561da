/*
 * Builds the users and persisted rows that the user-store tests start from: a fixed engine id, a
 * user with no authentication, one with HMAC-SHA1 authentication from a password, and one that
 * adds AES-128 privacy. It also gives KeyChange octet strings of a chosen size and fill, and
 * persisted rows that only name their clone source.
 */
#pragma once

// Users and persisted clones shared by the user-store tests.

#include <cstdint>
#include <string>
#include <vector>

#include "agent/config/usm_user_config.hpp"
#include "snmp/agent_codec.hpp"

namespace quarvel::agent::usm::testing {

inline const snmp::Bytes engine_id{0x80, 0x00, 0x1f, 0x88, 0x04, 0x71, 0x75};

inline snmp::AgentUsmUser plain_user(std::string name) {
    return {snmp::UsmCredentials(std::move(name))};
}

inline snmp::AgentUsmUser auth_user(std::string name, const char* password) {
    return {snmp::UsmCredentials::authenticated(std::move(name), snmp::UsmAuthProtocol::HmacSha1,
                                                snmp::SecretBytes::from_text(password))};
}

inline snmp::AgentUsmUser priv_user(std::string name, const char* password) {
    // Builds on auth_user, so the auth password varies per call while every such user shares the
    // same privacy passphrase.
    auto user = auth_user(std::move(name), password);
    user.credentials = std::move(user.credentials)
                           .with_privacy(snmp::UsmPrivProtocol::Aes128,
                                         snmp::SecretBytes::from_text("privacy-pass"));
    return user;
}

// A KeyChange value of `size` octets, each `fill`.
inline snmp::SecretBytes key_change(std::size_t size, std::uint8_t fill) {
    std::vector<std::uint8_t> octets(size, fill);
    return snmp::SecretBytes(octets);
}

// Only the name and clone source are set; every other field of the persisted row keeps its
// default.
inline config::PersistedUsmUser clone(std::string name, std::string from) {
    config::PersistedUsmUser user;
    user.user_name = std::move(name);
    user.clone_from = std::move(from);
    return user;
}

} // namespace quarvel::agent::usm::testing

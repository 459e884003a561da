#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "snmp/usm_keys.hpp"

namespace quarvel::snmp {

// The key material the agent keeps for one user; its keys are wiped when it is released.
struct AgentUsmSecurityMaterial {
    std::optional<LocalizedKeys> keys; // absent for a user without authentication

    // Validates the credentials and localizes their passwords to the engine ID.
    static Result<AgentUsmSecurityMaterial>
    from_credentials(const UsmCredentials& credentials, std::span<const std::uint8_t> engine_id);

    // No keys: NoAuthNoPriv; keys without privacy: AuthNoPriv; with privacy: AuthPriv.
    SecurityLevel level() const;

    void disable_privacy();
    // Fails while privacy is still enabled.
    Result<void> disable_authentication();
    Result<void> apply_auth_key_change(std::span<const std::uint8_t> value);
    Result<void> apply_privacy_key_change(std::span<const std::uint8_t> value);

    void wipe();

    friend bool operator==(const AgentUsmSecurityMaterial&,
                           const AgentUsmSecurityMaterial&) = default;
};

} // namespace quarvel::snmp

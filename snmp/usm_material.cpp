/*
 * Holds the localized keys the agent keeps for one user and moves them between security levels.
 * Whether keys are present, and whether they have a privacy protocol, decides the level. Privacy
 * must be disabled before authentication, and key changes rewrite a key in place.
 */
#include "snmp/usm_material.hpp"

#include "support/expected.hpp"

namespace quarvel::snmp {

Result<AgentUsmSecurityMaterial>
AgentUsmSecurityMaterial::from_credentials(const UsmCredentials& credentials,
                                           std::span<const std::uint8_t> engine_id) {
    QUARVEL_TRY(credentials.validate());
    QUARVEL_TRY_ASSIGN(auto keys, LocalizedKeys::derive(credentials, engine_id));
    return AgentUsmSecurityMaterial{std::move(keys)};
}

SecurityLevel AgentUsmSecurityMaterial::level() const {
    if (!keys) {
        return SecurityLevel::NoAuthNoPriv;
    }
    return keys->priv_protocol ? SecurityLevel::AuthPriv : SecurityLevel::AuthNoPriv;
}

void AgentUsmSecurityMaterial::disable_privacy() {
    if (keys) {
        keys->priv_protocol.reset();
        keys->priv_key.wipe();
    }
}

// Removing authentication drops all keys, privacy included, so it is refused until privacy is off.
Result<void> AgentUsmSecurityMaterial::disable_authentication() {
    if (keys && keys->priv_protocol) {
        return std::unexpected(Error::config("privacy must be disabled before authentication"));
    }
    wipe();
    return {};
}

Result<void> AgentUsmSecurityMaterial::apply_auth_key_change(std::span<const std::uint8_t> value) {
    if (!keys) {
        return std::unexpected(Error::config("user has no authentication key"));
    }
    return usm::apply_key_change(keys->auth_protocol, keys->auth_key, value);
}

Result<void>
AgentUsmSecurityMaterial::apply_privacy_key_change(std::span<const std::uint8_t> value) {
    if (!keys || !keys->priv_protocol) {
        return std::unexpected(Error::config("user has no privacy key"));
    }
    // The privacy key is changed with the authentication protocol's hash, the same hash derive
    // uses to localize the privacy password.
    return usm::apply_key_change(keys->auth_protocol, keys->priv_key, value);
}

void AgentUsmSecurityMaterial::wipe() {
    if (keys) {
        keys->wipe();
    }
    keys.reset();
}

} // namespace quarvel::snmp

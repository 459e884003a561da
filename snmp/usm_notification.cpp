/*
 * Builds the credentials used to send notifications, either from passwords, which are only
 * validated here, or from keys already localized to a given engine ID. In the localized form the
 * engine ID is stored twice: with the keys and as the authoritative engine ID.
 * with_authoritative_engine_id refuses an authoritative ID that differs from the keys' one.
 */
#include "snmp/usm_notification.hpp"

#include "support/expected.hpp"

namespace quarvel::snmp {

namespace {

bool valid_engine_id_length(const Bytes& engine_id) {
    return engine_id.size() >= 5 && engine_id.size() <= 32;
}

} // namespace

Result<UsmNotificationCredentials>
UsmNotificationCredentials::from_credentials(UsmCredentials credentials) {
    QUARVEL_TRY(credentials.validate());
    return UsmNotificationCredentials{std::move(credentials), std::nullopt, std::nullopt};
}

Result<UsmNotificationCredentials> UsmNotificationCredentials::from_localized_keys(
    std::string user_name, UsmAuthProtocol auth_protocol, SecretBytes auth_key,
    std::optional<UsmPrivProtocol> priv_protocol, SecretBytes priv_key, Bytes engine_id) {
    if (!valid_engine_id_length(engine_id)) {
        return std::unexpected(
            Error::config("localized-key engine ID must contain 5 to 32 octets"));
    }
    // Marker passwords fill the password slots so validate sees each protocol paired with a
    // password; the real keys come from from_parts.
    auto credentials = UsmCredentials::authenticated(
        std::move(user_name), auth_protocol, SecretBytes::from_text(usm::localized_key_marker));
    if (priv_protocol) {
        credentials =
            std::move(credentials)
                .with_privacy(*priv_protocol, SecretBytes::from_text(usm::localized_key_marker));
    }
    QUARVEL_TRY(credentials.validate());
    QUARVEL_TRY_ASSIGN(auto keys, LocalizedKeys::from_parts(auth_protocol, std::move(auth_key),
                                                            priv_protocol, std::move(priv_key)));
    // A copy is taken because engine_id is moved into the localized keys.
    Bytes authoritative = engine_id;
    return UsmNotificationCredentials{
        std::move(credentials), LocalizedNotificationKeys{std::move(engine_id), std::move(keys)},
        std::move(authoritative)};
}

Result<UsmNotificationCredentials>
UsmNotificationCredentials::with_authoritative_engine_id(Bytes engine_id) && {
    if (!valid_engine_id_length(engine_id)) {
        return std::unexpected(
            Error::config("authoritative engine ID must contain 5 to 32 octets"));
    }
    if (localized_keys && localized_keys->engine_id != engine_id) {
        return std::unexpected(
            Error::config("localized keys use a different authoritative engine ID"));
    }
    authoritative_engine_id = std::move(engine_id);
    return std::move(*this);
}

} // namespace quarvel::snmp

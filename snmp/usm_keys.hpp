#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "snmp/error.hpp"
#include "snmp/secret.hpp"
#include "snmp/usm_protocols.hpp"
#include "snmp/value.hpp"

namespace quarvel::snmp {

// One SNMPv3 user as configured, with passwords.
struct UsmCredentials {
    std::string user_name;
    std::string context_name;
    std::optional<Bytes> context_engine_id;
    std::optional<SecretBytes> auth_password;
    std::optional<SecretBytes> priv_password;
    // Lengthens short privacy keys with the password chain; every constructor sets it.
    bool password_key_extension = true;
    std::optional<UsmPrivProtocol> priv_protocol;
    std::optional<UsmAuthProtocol> auth_protocol;

    // A user without authentication or privacy.
    explicit UsmCredentials(std::string user_name) : user_name(std::move(user_name)) {}
    static UsmCredentials authenticated(std::string user_name, UsmAuthProtocol protocol,
                                        SecretBytes password);
    // The same credentials with privacy; a previous privacy password is wiped.
    UsmCredentials with_privacy(UsmPrivProtocol protocol, SecretBytes password) &&;

    // The first broken rule of the user name and protocol/password pairs.
    Result<void> validate() const;
};

// The keys of one user localized to one engine ID. Both keys are wiped when released.
struct LocalizedKeys {
    SecretBytes auth_key;
    SecretBytes priv_key; // empty without a privacy protocol
    UsmAuthProtocol auth_protocol = UsmAuthProtocol::HmacMd5;
    std::optional<UsmPrivProtocol> priv_protocol;

    // Localizes the credentials' passwords; no keys when the credentials have no authentication.
    static Result<std::optional<LocalizedKeys>> derive(const UsmCredentials& credentials,
                                                       std::span<const std::uint8_t> engine_id);
    // Keys given as octets, checked against the protocols' key lengths.
    static Result<LocalizedKeys> from_parts(UsmAuthProtocol auth_protocol, SecretBytes auth_key,
                                            std::optional<UsmPrivProtocol> priv_protocol,
                                            SecretBytes priv_key);

    void wipe();

    friend bool operator==(const LocalizedKeys&, const LocalizedKeys&) = default;
};

namespace usm {

// The password that marks authentication or privacy as present in credentials built from
// localized keys; it is never turned into a key.
inline constexpr std::string_view localized_key_marker = "localized-key";

// RFC 3414 password-to-key and key localization: H(Ku, E, Ku), Ku the hash of the first megabyte
// of the repeated password.
Result<SecretBytes> password_to_key(UsmAuthProtocol protocol,
                                    std::span<const std::uint8_t> password,
                                    std::span<const std::uint8_t> engine_id);

// The receiving side of the RFC 3414 KeyChange convention: replaces `key` in place.
Result<void> apply_key_change(UsmAuthProtocol protocol, SecretBytes& key,
                              std::span<const std::uint8_t> value);

} // namespace usm

} // namespace quarvel::snmp

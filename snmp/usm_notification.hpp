#pragma once

#include <optional>
#include <string>

#include "snmp/usm_keys.hpp"

namespace quarvel::snmp {

// Keys localized for one engine ID.
struct LocalizedNotificationKeys {
    Bytes engine_id;
    LocalizedKeys keys;
};

// The USM identity of one notification target: passwords, or keys bound to an engine ID.
struct UsmNotificationCredentials {
    UsmCredentials credentials;
    std::optional<LocalizedNotificationKeys> localized_keys;
    std::optional<Bytes> authoritative_engine_id; // 5 to 32 octets when present

    static Result<UsmNotificationCredentials> from_credentials(UsmCredentials credentials);
    static Result<UsmNotificationCredentials>
    from_localized_keys(std::string user_name, UsmAuthProtocol auth_protocol, SecretBytes auth_key,
                        std::optional<UsmPrivProtocol> priv_protocol, SecretBytes priv_key,
                        Bytes engine_id);

    Result<UsmNotificationCredentials> with_authoritative_engine_id(Bytes engine_id) &&;
};

} // namespace quarvel::snmp

/*
 * Reads the trapSink and snmpV3TrapSink children of the configuration root into TrapSinkConfig
 * variants. parse_trap_sinks reads the shared destination attributes with parse_destination, then
 * hands the element to parse_community_sink or parse_usm_sink. Each of these returns the config
 * together with an identity key, and a set of those keys refuses repeats. For SNMPv3 targets,
 * CredentialTexts gathers the credential attributes and credential_form picks no, password or
 * localized credentials. build_credentials then calls the matching builder, and the engine ID is
 * applied afterwards.
 */
#include "agent/config/trap_sink_config.hpp"

#include <set>

#include <fmt/format.h>

#include "agent/config/failures.hpp"
#include "agent/config/readers.hpp"
#include "agent/config/usm_user_config.hpp"
#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::config {
namespace {

// The attributes every target has.
struct Destination {
    std::string host;
    std::uint16_t port = 162;
    bool is_inform = false;
    bool enabled = true;
};

Result<Destination> parse_destination(const XmlElement& element) {
    Destination destination;
    // The host name is required and trimmed of Unicode white space, so a name that is all blanks
    // is refused as empty.
    QUARVEL_TRY_ASSIGN(auto host, required_attribute(element, "hostname"));
    destination.host = snmp::trim_unicode(host);
    if (destination.host.empty()) {
        return config_failure(fmt::format("<{}> hostname cannot be empty", element.name()));
    }
    // The port defaults to 162. Zero fits the 16-bit type, so it is refused here separately.
    QUARVEL_TRY_ASSIGN(auto port, parse_property_or<std::uint16_t>(element, "port", 162));
    if (port == 0) {
        return config_failure(fmt::format("<{}> port cannot be zero", element.name()));
    }
    destination.port = port;
    QUARVEL_TRY_ASSIGN(destination.is_inform, parse_yes_no_or(element, "isInform", false));
    QUARVEL_TRY_ASSIGN(destination.enabled, parse_yes_no_or(element, "enabled", true));
    return destination;
}

// Joins the fields with '|'; the host is lower-cased and the inform flag is written by fmt as true
// or false. For example, host "Mgr", port 162 and a V2c target that is not an inform give
// "community|mgr|162|V2c|false". Neither the community nor enabled is part of the key.
std::string identity_key(std::string_view kind, const Destination& d, std::string_view identity) {
    return fmt::format("{}|{}|{}|{}|{}", kind, snmp::lower_ascii(d.host), d.port, identity,
                       d.is_inform);
}

// A community target and its identity key.
Result<std::pair<TrapSinkConfig, std::string>> parse_community_sink(const XmlElement& element,
                                                                    Destination destination) {
    // The version defaults to 1.
    QUARVEL_TRY_ASSIGN(auto number, parse_property_or<std::uint8_t>(element, "version", 1));
    // This check runs before the range check, so version 1 with isInform=yes reports the inform
    // error.
    if (number == 1 && destination.is_inform) {
        return config_failure("SNMPv1 trapSink cannot use isInform=yes");
    }
    if (number != 1 && number != 2) {
        return config_failure(fmt::format("trapSink version must be 1 or 2, received {}", number));
    }
    // The community is taken untrimmed, with a fixed default when the attribute is absent. An
    // attribute that is present but empty stays empty.
    auto community = element.attribute("community").value_or("vantor");
    if (community.size() > 255) {
        return config_failure("trapSink community must not exceed 255 octets");
    }
    const auto version = number == 1 ? snmp::SnmpVersion::V1 : snmp::SnmpVersion::V2c;
    auto key = identity_key("community", destination, number == 1 ? "V1" : "V2c");
    return std::pair{TrapSinkConfig(CommunityTrapSinkConfig{
                         .host = std::move(destination.host),
                         .community = snmp::SecretBytes::from_text(community),
                         .port = destination.port,
                         .version = version,
                         .is_inform = destination.is_inform,
                         .enabled = destination.enabled,
                     }),
                     std::move(key)};
}

// The credential attributes of an SNMPv3 target, trimmed; "given" means present and not blank.
struct CredentialTexts {
    std::optional<std::string_view> auth, auth_password, auth_key, priv, priv_password, priv_key;

    explicit CredentialTexts(const XmlElement& element) {
        auto given = [&](std::string_view name) -> std::optional<std::string_view> {
            auto value = element.attribute(name).transform(snmp::trim_unicode);
            // An attribute that is blank after trimming counts the same as an absent one.
            return value && !value->empty() ? value : std::nullopt;
        };
        auth = given("auth");
        auth_password = given("authPassword");
        auth_key = given("authKey");
        priv = given("priv");
        priv_password = given("privPassword");
        priv_key = given("privKey");
    }
};

enum class CredentialForm { None, Password, Localized };

// The first matching row of the decision table, or its failure text.
Result<CredentialForm> credential_form(const CredentialTexts& t) {
    const bool a = t.auth.has_value(), ap = t.auth_password.has_value(),
               ak = t.auth_key.has_value(), p = t.priv.has_value(),
               pp = t.priv_password.has_value(), pk = t.priv_key.has_value();
    constexpr std::string_view must_auth =
        "SNMPv3 trap sink must provide auth with either authPassword or authKey";
    // The rows are tried in order and the first match wins. For example, authPassword together
    // with authKey fails here even when auth is missing.
    if ((ap && ak) || (pp && pk)) {
        return config_failure("SNMPv3 trap sink cannot mix password and localized-key forms");
    }
    if (!a && (ap || ak)) {
        return config_failure(std::string(must_auth));
    }
    if (!a && (p || pp || pk)) {
        return config_failure("SNMPv3 trap sink privacy requires authentication");
    }
    // No auth and no other credential attribute at all gives a user with neither authentication
    // nor privacy.
    if (!a) {
        return CredentialForm::None;
    }
    // With auth given, authKey plus privPassword fails here, and authPassword plus privKey fails
    // on the next row. As a result, Password can carry only privPassword and Localized only
    // privKey.
    if (pp && ak) {
        return config_failure("localized authKey cannot be combined with privPassword");
    }
    if (ap && pk) {
        return config_failure("localized privKey requires localized authKey");
    }
    if (ap) {
        return CredentialForm::Password;
    }
    if (ak) {
        return CredentialForm::Localized;
    }
    // auth is given, but neither authPassword nor authKey is.
    return config_failure(std::string(must_auth));
}

Result<snmp::UsmNotificationCredentials> password_credentials(std::string user,
                                                              const CredentialTexts& t) {
    // *t.auth holds a value here because credential_form returns Password only when auth is given.
    QUARVEL_TRY_ASSIGN(auto auth_protocol, parse_auth_protocol(*t.auth));
    auto credentials = snmp::UsmCredentials::authenticated(
        std::move(user), auth_protocol, snmp::SecretBytes::from_text(*t.auth_password));
    // Privacy is added only with privPassword; the protocol defaults to DES when priv is not
    // given.
    if (t.priv_password) {
        QUARVEL_TRY_ASSIGN(auto priv_protocol, parse_privacy_protocol(t.priv.value_or("DES")));
        credentials =
            std::move(credentials)
                .with_privacy(priv_protocol, snmp::SecretBytes::from_text(*t.priv_password));
    } else if (t.priv) {
        // priv without privPassword is refused rather than ignored.
        return config_failure("SNMPv3 trap sink priv requires privPassword");
    }
    return snmp::UsmNotificationCredentials::from_credentials(std::move(credentials));
}

Result<snmp::UsmNotificationCredentials>
localized_credentials(std::string user, const CredentialTexts& t,
                      const std::optional<snmp::Bytes>& engine_id) {
    // The engine ID is checked before any protocol name or key is parsed.
    if (!engine_id) {
        return config_failure("localized trap sink keys require engineID");
    }
    // Without privKey, priv_protocol stays empty and priv_key stays a default-constructed
    // SecretBytes.
    std::optional<snmp::UsmPrivProtocol> priv_protocol;
    if (t.priv_key) {
        QUARVEL_TRY_ASSIGN(priv_protocol, parse_privacy_protocol(t.priv.value_or("DES")));
    } else if (t.priv) {
        return config_failure("SNMPv3 trap sink priv requires privKey");
    }
    QUARVEL_TRY_ASSIGN(auto auth_protocol, parse_auth_protocol(*t.auth));
    // The attribute name is passed as the label for parse_hex_secret.
    QUARVEL_TRY_ASSIGN(auto auth_key, parse_hex_secret(*t.auth_key, "authKey"));
    snmp::SecretBytes priv_key;
    if (t.priv_key) {
        QUARVEL_TRY_ASSIGN(priv_key, parse_hex_secret(*t.priv_key, "privKey"));
    }
    return snmp::UsmNotificationCredentials::from_localized_keys(std::move(user), auth_protocol,
                                                                 std::move(auth_key), priv_protocol,
                                                                 std::move(priv_key), *engine_id);
}

Result<snmp::UsmNotificationCredentials>
build_credentials(CredentialForm form, const std::string& user, const CredentialTexts& texts,
                  const std::optional<snmp::Bytes>& engine_id) {
    switch (form) {
    case CredentialForm::Password:
        return password_credentials(user, texts);
    case CredentialForm::Localized:
        return localized_credentials(user, texts, engine_id);
    case CredentialForm::None:
        break;
    }
    // Also reached for the None form: credentials made from the user name only.
    return snmp::UsmNotificationCredentials::from_credentials(snmp::UsmCredentials(user));
}

// An SNMPv3 target and its identity key.
Result<std::pair<TrapSinkConfig, std::string>> parse_usm_sink(const XmlElement& element,
                                                              Destination destination) {
    // The user name is trimmed, then checked for 1 to 32 octets by validate_admin_string.
    QUARVEL_TRY_ASSIGN(auto user_text, required_attribute(element, "userName"));
    std::string user(snmp::trim_unicode(user_text));
    QUARVEL_TRY(validate_admin_string(user, 1, 32, "SNMPv3 trap sink user name"));
    const CredentialTexts texts(element);
    std::optional<snmp::Bytes> engine_id;
    // engineID is parsed before the credential form, so a malformed engineID is reported ahead of
    // credential-combination errors.
    if (auto text = property(element, "engineID")) {
        QUARVEL_TRY_ASSIGN(engine_id, parse_engine_id(*text));
    }
    QUARVEL_TRY_ASSIGN(auto form, credential_form(texts));
    QUARVEL_TRY_ASSIGN(auto credentials, build_credentials(form, user, texts, engine_id));
    // contextName is stored untrimmed, and is empty when absent.
    credentials.credentials.context_name = element.attribute("contextName").value_or("");
    // A given engineID is applied to every credential form, not only Localized, and this step can
    // fail too.
    if (engine_id) {
        QUARVEL_TRY_ASSIGN(credentials,
                           std::move(credentials).with_authoritative_engine_id(*engine_id));
    }
    // The identity is the trimmed user name. Two targets with the same host, port, user and inform
    // flag therefore collide even when their credentials differ.
    auto key = identity_key("usm", destination, user);
    return std::pair{TrapSinkConfig(SnmpV3TrapSinkConfig{
                         .host = std::move(destination.host),
                         .credentials = std::move(credentials),
                         .port = destination.port,
                         .is_inform = destination.is_inform,
                         .enabled = destination.enabled,
                     }),
                     std::move(key)};
}

} // namespace

Result<std::vector<TrapSinkConfig>> parse_trap_sinks(const XmlElement& root) {
    std::vector<TrapSinkConfig> sinks;
    std::set<std::string> identities;
    for (const auto& child : root.children()) {
        // Children with any other name are skipped.
        const bool community = child.name() == "trapSink";
        if (!community && child.name() != "snmpV3TrapSink") {
            continue;
        }
        // Destination errors are reported before errors specific to the kind of target.
        QUARVEL_TRY_ASSIGN(auto destination, parse_destination(child));
        QUARVEL_TRY_ASSIGN(auto sink, community
                                          ? parse_community_sink(child, std::move(destination))
                                          : parse_usm_sink(child, std::move(destination)));
        // The first target with a given key is kept. A second one fails the whole call, and no
        // partial list is returned.
        if (!identities.insert(sink.second).second) {
            return config_failure("duplicate trap sink destination and security identity");
        }
        sinks.push_back(std::move(sink.first));
    }
    return sinks;
}

} // namespace quarvel::agent::config

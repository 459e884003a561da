/*
 * Turns the user elements of the root into UserConfig. Ordinary users get USM credentials built
 * from their group's security level. Users with cloneFrom are read through
 * UsmUsersBlock::read_user instead, and carry no passwords. Protocol names are matched after
 * normalised_protocol, so "sha-256" and "aes_128" read as SHA256 and AES128.
 */
#include "agent/config/usm_user_config.hpp"

#include <fmt/format.h>

#include "agent/config/failures.hpp"
#include "agent/config/readers.hpp"
#include "agent/config/usm_users_block.hpp"
#include "agent/config/vacm_row_values.hpp"
#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::config {
namespace {

// Only ASCII letters and digits, upper-cased.
std::string normalised_protocol(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Letters are upper-cased and every other octet that is not a letter or digit is dropped.
        // For example, "3-des" becomes "3DES".
        const char upper = snmp::upper_ascii(c);
        if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9')) {
            out += upper;
        }
    }
    return out;
}

// The attribute trimmed; nothing when absent or blank. Stays a view into the element.
std::optional<std::string_view> given(const XmlElement& element, std::string_view name) {
    auto value = element.attribute(name);
    if (!value || snmp::trim_unicode(*value).empty()) {
        return std::nullopt;
    }
    return snmp::trim_unicode(*value);
}

Result<snmp::UsmCredentials> credentials_for(const XmlElement& user, std::string_view user_name,
                                             std::uint8_t level, std::string_view group_name) {
    auto password = given(user, "authPassword");
    auto auth = given(user, "auth");
    // Both levels 1 and 2 need auth and authPassword; the message names the level as authNoPriv
    // for 1 and authPriv otherwise.
    if (!password || !auth) {
        return config_failure(
            fmt::format("user {} in {} must provide both auth and authPassword for {}", user_name,
                        group_name, level == 1 ? "authNoPriv" : "authPriv"));
    }
    QUARVEL_TRY_ASSIGN(auto auth_protocol, parse_auth_protocol(*auth));
    auto credentials = snmp::UsmCredentials::authenticated(std::string(user_name), auth_protocol,
                                                           snmp::SecretBytes::from_text(*password));
    // Level 1 stops here. Any level of 2 or more goes on to add privacy.
    if (level < 2) {
        return credentials;
    }
    QUARVEL_TRY_ASSIGN(auto priv_protocol,
                       parse_privacy_protocol(given(user, "priv").value_or("DES")));
    // privPassword falls back to the authentication password when absent or blank.
    auto priv_password = given(user, "privPassword").value_or(*password);
    return std::move(credentials)
        .with_privacy(priv_protocol, snmp::SecretBytes::from_text(priv_password));
}

} // namespace

Result<snmp::UsmAuthProtocol> parse_auth_protocol(std::string_view text) {
    using P = snmp::UsmAuthProtocol;
    // A linear search over the names; SHA and SHA1 map to the same protocol.
    const std::pair<std::string_view, P> names[] = {
        {"MD5", P::HmacMd5},       {"SHA", P::HmacSha1},      {"SHA1", P::HmacSha1},
        {"SHA224", P::HmacSha224}, {"SHA256", P::HmacSha256}, {"SHA384", P::HmacSha384},
        {"SHA512", P::HmacSha512}};
    const auto name = normalised_protocol(text);
    for (const auto& [candidate, protocol] : names) {
        if (candidate == name) {
            return protocol;
        }
    }
    // The error shows the text as written, not in its normalised form.
    return config_failure(fmt::format("unsupported auth protocol {}", text));
}

Result<snmp::UsmPrivProtocol> parse_privacy_protocol(std::string_view text) {
    using P = snmp::UsmPrivProtocol;
    // AES is the same as AES128, and 3DES the same as TRIPLEDES.
    const std::pair<std::string_view, P> names[] = {
        {"DES", P::Des},      {"3DES", P::TripleDesEde}, {"TRIPLEDES", P::TripleDesEde},
        {"AES", P::Aes128},   {"AES128", P::Aes128},     {"AES192", P::Aes192},
        {"AES256", P::Aes256}};
    const auto name = normalised_protocol(text);
    for (const auto& [candidate, protocol] : names) {
        if (candidate == name) {
            return protocol;
        }
    }
    return config_failure(fmt::format("unsupported privacy protocol {}", text));
}

Result<snmp::UsmCredentials> parse_user_credentials(const XmlElement& user,
                                                    std::string_view user_name,
                                                    std::uint8_t security_level,
                                                    std::string_view group_name) {
    // Level 0 gives name-only credentials; credential attributes are not read.
    if (security_level == 0) {
        return snmp::UsmCredentials(std::string(user_name));
    }
    return credentials_for(user, user_name, security_level, group_name);
}

Result<std::vector<snmp::SecretBytes>> parse_key_change_children(const XmlElement& user,
                                                                 std::string_view child_name) {
    std::vector<snmp::SecretBytes> values;
    // Each child must carry a value attribute in hexadecimal. The child name is passed as the
    // label for parse_hex_secret.
    QUARVEL_TRY(for_each_child(user, child_name, [&](const XmlElement& child) -> Result<void> {
        QUARVEL_TRY_ASSIGN(auto text, required_attribute(child, "value"));
        QUARVEL_TRY_ASSIGN(auto value, parse_hex_secret(text, child_name));
        values.push_back(std::move(value));
        return {};
    }));
    return values;
}

Result<std::string_view> read_clone_source(std::string_view user_name, std::string_view attribute) {
    // Unicode white space is trimmed, so a cloneFrom made only of blanks counts as empty.
    auto source = snmp::trim_unicode(attribute);
    if (source.empty()) {
        return config_failure(fmt::format("persisted user {} has an empty cloneFrom", user_name));
    }
    return source;
}

Result<UserConfig> parse_users(const XmlElement& root, const GroupMap& groups) {
    UserConfig users;
    QUARVEL_TRY(for_each_child(root, "user", [&](const XmlElement& user) -> Result<void> {
        QUARVEL_TRY_ASSIGN(auto name, required_attribute(user, "name"));
        QUARVEL_TRY(validate_admin_string(name, 1, 32, "user name"));
        if (users.user_access.contains(name)) {
            return config_failure(fmt::format("duplicate user {}", name));
        }
        // Any cloneFrom attribute, even an empty one, sends the user down the cloned path, where
        // an empty source fails.
        auto clone_from = user.attribute("cloneFrom");
        // The group name is trimmed before lookup.
        auto group_name = user.attribute("group").transform(snmp::trim_unicode);
        const GroupConfig* group = nullptr;
        if (group_name) {
            auto found = groups.find(*group_name);
            if (found == groups.end()) {
                return config_failure(
                    fmt::format("user {} references unknown group {}", name, *group_name));
            }
            group = &found->second;
            // Read or write access is allowed when the group names a non-empty read or write view.
            users.user_access[name] = UserAccess{
                .group_name = found->first,
                .context_prefix = group->context_prefix,
                .exact_match = group->exact_match,
                .read_allowed = !group->read_view.empty(),
                .write_allowed = !group->write_view.empty(),
            };
            // The rows use security model 3. Cloned users are stored as non_volatile and not
            // permanent, and ordinary users as permanent.
            users.security_to_group.push_back({
                .security_name = name,
                .group_name = found->first,
                .security_model = 3,
                .storage_type = clone_from ? StorageType::non_volatile : StorageType::permanent,
                .row_status = RowStatus::active,
                .permanent = !clone_from,
            });
        }
        if (!clone_from) {
            // Only ordinary users need a group; a cloned user may omit it.
            if (group == nullptr) {
                return config_failure(fmt::format("user {} is missing group", name));
            }
            QUARVEL_TRY_ASSIGN(
                auto credentials,
                parse_user_credentials(user, name, group->security_level, *group_name));
            users.usm_users.push_back(snmp::AgentUsmUser{std::move(credentials)});
            return {};
        }
        QUARVEL_TRY_ASSIGN(auto source, read_clone_source(name, *clone_from));
        QUARVEL_TRY_ASSIGN(auto persisted, UsmUsersBlock::read_user(user, name, source));
        users.persisted_usm_users.push_back(std::move(persisted));
        return {};
    }));
    return users;
}

} // namespace quarvel::agent::config

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/vacm_config.hpp"
#include "agent/config/xml.hpp"
#include "agent/core/error.hpp"
#include "snmp/agent_codec.hpp"
#include "snmp/secret.hpp"
#include "snmp/usm_keys.hpp"
#include "snmp/usm_protocols.hpp"

// The `user` elements: ordinary SNMPv3 users with their passwords, and the users cloned over SNMP
// that the agent saved into the managed USM users block.
namespace quarvel::agent::config {

// What a user may do, taken from its group.
struct UserAccess {
    std::string group_name;
    std::string context_prefix;
    bool exact_match = true;
    bool read_allowed = false;
    bool write_allowed = false;

    friend bool operator==(const UserAccess&, const UserAccess&) = default;
};

// One cloned user from the managed USM users block; it carries no passwords.
struct PersistedUsmUser {
    std::string user_name;
    std::string clone_from;
    snmp::Bytes usm_user_public;
    // RFC 3414 KeyChange values, in document order.
    std::vector<snmp::SecretBytes> auth_key_changes;
    std::vector<snmp::SecretBytes> priv_key_changes;
    // Active or notInService.
    RowStatus status = RowStatus::active;
    bool auth_disabled = false;
    bool priv_disabled = false;

    friend bool operator==(const PersistedUsmUser&, const PersistedUsmUser&) = default;
};

// What the user elements yield.
struct UserConfig {
    std::vector<snmp::AgentUsmUser> usm_users;
    std::map<std::string, UserAccess, std::less<>> user_access;
    std::vector<PersistedUsmUser> persisted_usm_users;
    // The mappings of the users that name a group, in document order.
    std::vector<VacmSecurityToGroupConfig> security_to_group;
};

// Protocol names with everything but ASCII letters and digits dropped, in any letter case:
// MD5, SHA/SHA1, SHA224, SHA256, SHA384, SHA512.
Result<snmp::UsmAuthProtocol> parse_auth_protocol(std::string_view text);
// DES, 3DES/TRIPLEDES, AES/AES128, AES192, AES256.
Result<snmp::UsmPrivProtocol> parse_privacy_protocol(std::string_view text);

// The credentials of an ordinary user of a group with the given level (0 to 2).
Result<snmp::UsmCredentials> parse_user_credentials(const XmlElement& user,
                                                    std::string_view user_name,
                                                    std::uint8_t security_level,
                                                    std::string_view group_name);

// The clone source of a user as read from its cloneFrom attribute: trimmed, and not empty. A SET
// clones only from sources whose names read back unchanged.
Result<std::string_view> read_clone_source(std::string_view user_name, std::string_view attribute);

// The `value` octets of each child of the user with the given name, in document order.
Result<std::vector<snmp::SecretBytes>> parse_key_change_children(const XmlElement& user,
                                                                 std::string_view child_name);

// Every `user` element of the root in document order, checked against the groups.
Result<UserConfig> parse_users(const XmlElement& root, const GroupMap& groups);

} // namespace quarvel::agent::config

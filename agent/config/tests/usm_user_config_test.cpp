/*
 * Tests how <user> elements become USM users, their credentials and their VACM group mappings.
 * Each load puts three fixed groups first, then the users, then a managed VACM block that may hold
 * mapping rows. Permanent users must supply credentials that fit their group's securityLevel.
 * Users with cloneFrom sit in the managed USM users block, land in persisted_usm_users and produce
 * no permanent user. Refusals compare the whole message, with the common prefix added in the test
 * body.
 */
#include <gtest/gtest.h>

#include "agent/config/agent_config.hpp"
#include "agent/config/tests/managed_blocks.hpp"

namespace quarvel::agent::config {
namespace {

using snmp::SecretBytes;
using snmp::UsmAuthProtocol;
using snmp::UsmPrivProtocol;

// One group for each security level. Level keywords appear in mixed case ('AuthNoPriv'), and the
// priv group matches the 'ctx' prefix, which shows up again in user_access.
const std::string groups = "<group name='open' securityLevel='noAuthNoPriv' readView='all'/>"
                           "<group name='auth' securityLevel='AuthNoPriv' writeView='all'/>"
                           "<group name='priv' securityLevel='authPriv' match='prefix' "
                           "contextPrefix='ctx' readView='all'/>";

// The groups, then the users and the managed VACM rows inside their block.
Result<AgentConfig> load_users(const std::string& users, const std::string& vacm_rows = "") {
    // The managed VACM block is appended even when vacm_rows is empty.
    return AgentConfig::from_xml_with_base("<SnmpAgent><properties/>" + groups + users +
                                               in_block(managed_vacm, vacm_rows) + "</SnmpAgent>",
                                           "");
}

// Cloned users inside the managed USM users block, where they belong.
std::string cloned(std::string_view users) {
    return in_block(managed_usm_users, users);
}

// vacm_rows is set only by ManagedMappingOfOrdinaryUser; the other cases leave it empty.
struct UserRefusalCase {
    std::string name;
    std::string children;
    std::string expected;
    std::string vacm_rows = {};
};

void PrintTo(const UserRefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class UserRefusal : public testing::TestWithParam<UserRefusalCase> {};

// The expected texts in the table omit the common prefix, which is added here.
TEST_P(UserRefusal, StopsWithItsText) {
    auto config = load_users(GetParam().children, GetParam().vacm_rows);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "invalid agent configuration: " + GetParam().expected);
}

// BlankGroup trims ' ' to an empty name, which leaves a trailing space in the message.
// UnknownGroup shows that group names compare with case ('Open' against 'open'). AuthProtocol
// shows that the protocol is trimmed before it is quoted. In ClonePublicTooLong, 66 hex characters
// decode to 33 octets, one more than allowed. CloneStatusCase shows that a persisted status is
// matched with case. ManagedMappingOfOrdinaryUser refuses a managed row that targets a permanent
// user.
INSTANTIATE_TEST_SUITE_P(
    Elements, UserRefusal,
    testing::Values(
        UserRefusalCase{"NameTooLong", "<user name='" + std::string(33, 'u') + "' group='open'/>",
                        "user name must contain 1 through 32 UTF-8 octets"},
        UserRefusalCase{"Duplicate", "<user name='u' group='open'/><user name='u' group='open'/>",
                        "duplicate user u"},
        UserRefusalCase{"BlankGroup", "<user name='u' group=' '/>",
                        "user u references unknown group "},
        UserRefusalCase{"UnknownGroup", "<user name='u' group='Open'/>",
                        "user u references unknown group Open"},
        UserRefusalCase{"NoGroup", "<user name='u'/>", "user u is missing group"},
        UserRefusalCase{"AuthMissing", "<user name='u' group='auth' authPassword='password1'/>",
                        "user u in auth must provide both auth and authPassword for authNoPriv"},
        UserRefusalCase{"BlankPassword",
                        "<user name='u' group='priv' auth='SHA' authPassword=' '/>",
                        "user u in priv must provide both auth and authPassword for authPriv"},
        UserRefusalCase{"AuthProtocol",
                        "<user name='u' group='auth' auth=' HMAC-MD5 ' authPassword='password1'/>",
                        "unsupported auth protocol HMAC-MD5"},
        UserRefusalCase{"PrivProtocol",
                        "<user name='u' group='priv' auth='md5' authPassword='password1' "
                        "priv='blowfish'/>",
                        "unsupported privacy protocol blowfish"},
        UserRefusalCase{"EmptyCloneFrom", cloned("<user name='c' cloneFrom=' '/>"),
                        "persisted user c has an empty cloneFrom"},
        UserRefusalCase{"CloneWithPassword",
                        cloned("<user name='c' cloneFrom='u' authPassword='x'/>"),
                        "persisted cloned user c must not contain authPassword"},
        UserRefusalCase{"CloneStatusCase", cloned("<user name='c' cloneFrom='u' status='Active'/>"),
                        "persisted user c has invalid status Active"},
        UserRefusalCase{
            "ClonePublicTooLong",
            cloned("<user name='c' cloneFrom='u' publicHex='" + std::string(66, 'a') + "'/>"),
            "persisted user c publicHex exceeds 32 octets"},
        UserRefusalCase{"KeyChangeWithoutValue",
                        cloned("<user name='c' cloneFrom='u'><authKeyChange/></user>"),
                        "<authKeyChange> is missing value"},
        UserRefusalCase{"KeyChangeHex",
                        cloned("<user name='c' cloneFrom='u'><privKeyChange value='0g'/></user>"),
                        "privKeyChange contains invalid hexadecimal"},
        UserRefusalCase{"CloneSwitch",
                        cloned("<user name='c' cloneFrom='u' authDisabled='maybe'/>"),
                        "authDisabled must be yes, no, true, or false"},
        UserRefusalCase{
            "ManagedMappingOfOrdinaryUser", "<user name='u' group='open'/>",
            "managed VACM mapping conflicts with a permanent XML user",
            "<vacmSecurityToGroup securityModel='usm' securityName='u' groupName='auth'/>"}),
    [](const auto& info) { return info.param.name; });

// User n sits in a noAuthNoPriv group, so its auth and password are dropped. User a's protocol '
// sha-256 ' is trimmed and read without case, and its password is trimmed too. User p has an empty
// priv, which falls back to DES with the auth password reused. For user q, 'aes 256' selects
// AES-256.
TEST(UserConfig, CredentialsFollowTheGroupLevel) {
    auto config =
        load_users("<user name='n' group='open' auth='SHA' authPassword='ignored1'/>"
                   "<user name='a' group='auth' auth=' sha-256 ' authPassword=' password1 '/>"
                   "<user name='p' group='priv' auth='Sha_512' authPassword='password1' priv=''/>"
                   "<user name='q' group='priv' auth='MD5' authPassword='password1' priv='aes 256' "
                   "privPassword='password2'/>");
    ASSERT_TRUE(config) << config.error();
    ASSERT_EQ(config->usm_users.size(), 4u);
    const auto& none = config->usm_users[0].credentials;
    EXPECT_EQ(none.user_name, "n");
    EXPECT_FALSE(none.auth_protocol);
    EXPECT_FALSE(none.auth_password);
    const auto& auth = config->usm_users[1].credentials;
    EXPECT_EQ(auth.auth_protocol, UsmAuthProtocol::HmacSha256);
    EXPECT_EQ(auth.auth_password, SecretBytes::from_text("password1"));
    EXPECT_FALSE(auth.priv_protocol);
    const auto& defaulted = config->usm_users[2].credentials;
    EXPECT_EQ(defaulted.priv_protocol, UsmPrivProtocol::Des);
    EXPECT_EQ(defaulted.priv_password, SecretBytes::from_text("password1"));
    const auto& priv = config->usm_users[3].credentials;
    EXPECT_EQ(priv.priv_protocol, UsmPrivProtocol::Aes256);
    EXPECT_EQ(priv.priv_password, SecretBytes::from_text("password2"));

    // The first two fields come from the user's group and that group's contextPrefix; the auth
    // group has no prefix, so it is empty.
    EXPECT_EQ(config->user_access.at("p"), (UserAccess{"priv", "ctx", false, true, false}));
    EXPECT_EQ(config->user_access.at("a"), (UserAccess{"auth", "", true, false, true}));
    // One mapping per permanent user, in user order. The open group yields security model 3 with
    // permanent storage.
    ASSERT_EQ(config->vacm_security_to_group.size(), 4u);
    EXPECT_EQ(config->vacm_security_to_group[0],
              (VacmSecurityToGroupConfig{"n", "open", 3, StorageType::permanent, RowStatus::active,
                                         true}));
}

// cloneFrom ' u ' is trimmed. Two clones named 'c' are both kept, so three persisted users result.
// The 64 hex characters decode to exactly the 32-octet limit. Each key-change element keeps its
// own value, in document order.
TEST(UserConfig, ClonedUsers) {
    const std::string users =
        "<user name='c' cloneFrom=' u ' status='notInService' publicHex='" + std::string(64, 'a') +
        "' privDisabled='yes'>"
        "<authKeyChange value='0102'/><authKeyChange value='03'/><privKeyChange value='04'/>"
        "</user>"
        "<user name='c' cloneFrom='v'/>"
        "<user name='g' cloneFrom='u' group='auth'/>";
    auto config =
        load_users(cloned(users),
                   "<vacmSecurityToGroup securityModel='usm' securityName='g' groupName='priv'/>");
    ASSERT_TRUE(config) << config.error();
    ASSERT_EQ(config->persisted_usm_users.size(), 3u);
    const auto& c = config->persisted_usm_users[0];
    EXPECT_EQ(c.clone_from, "u");
    EXPECT_EQ(c.status, RowStatus::not_in_service);
    EXPECT_EQ(c.usm_user_public.size(), 32u);
    EXPECT_EQ(c.auth_key_changes,
              (std::vector{SecretBytes(snmp::Bytes{1, 2}), SecretBytes(snmp::Bytes{3})}));
    EXPECT_EQ(c.priv_key_changes, std::vector{SecretBytes(snmp::Bytes{4})});
    // authDisabled is absent and reads as false; privDisabled='yes' reads as true.
    EXPECT_FALSE(c.auth_disabled);
    EXPECT_TRUE(c.priv_disabled);
    EXPECT_TRUE(config->usm_users.empty());
    // The managed row replaces the cloned user's own mapping.
    ASSERT_EQ(config->vacm_security_to_group.size(), 1u);
    // g's own group 'auth' gives way to the managed row's 'priv', stored non-volatile and not
    // marked like the permanent row.
    EXPECT_EQ(config->vacm_security_to_group[0],
              (VacmSecurityToGroupConfig{"g", "priv", 3, StorageType::non_volatile,
                                         RowStatus::active, false}));
}

} // namespace
} // namespace quarvel::agent::config

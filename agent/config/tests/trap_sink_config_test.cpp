/*
 * Checks how AgentConfig::from_xml_with_base reads <trapSink> and <snmpV3TrapSink> elements into
 * the trap_sinks list. Each case puts its elements after a properties element that carries the
 * local engineID and loads the document with an empty base. The refusal table compares the whole
 * error text, so it also pins down which check fires first when one element breaks several rules.
 * The success tests pick sinks by position and kind from the variant list and check the defaults
 * and the trimming rules.
 */
#include <gtest/gtest.h>

#include "agent/config/agent_config.hpp"

namespace quarvel::agent::config {
namespace {

// Used both as the agent's own engineID and as a sink engineID, so localized keys for it pass the
// local-engine rule.
const std::string local_engine = "80:00:E5:5A:05:01";
// 40 hex characters decode to 20 octets, the localized authentication key length that the
// KeyLength case demands.
const std::string sha_key = std::string(40, 'a');
// 32 hex characters decode to 16 octets, used as the localized DES privKey in UsmTargets.
const std::string des_key = std::string(32, 'b');

// The sink elements follow the properties element inside one SnmpAgent root.
Result<AgentConfig> load_sinks(const std::string& children) {
    return AgentConfig::from_xml_with_base(
        "<SnmpAgent><properties engineID='" + local_engine + "'/>" + children + "</SnmpAgent>", "");
}

// name becomes the test name suffix through the instantiation lambda.
struct RefusalCase {
    std::string name;
    std::string children;
    // The whole display text.
    std::string expected;
};

// gtest prints the parameter when a case fails, so only the name is shown rather than the XML,
// which can hold 256-character strings.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class TrapSinkRefusal : public testing::TestWithParam<RefusalCase> {};

// ASSERT_FALSE stops the case before error() is read from a successful result.
TEST_P(TrapSinkRefusal, StopsWithItsText) {
    auto config = load_sinks(GetParam().children);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), GetParam().expected);
}

// Most refusals carry this prefix, but KeyLength expects "invalid configuration:" and so spells
// its text out in full.
std::string config_error(std::string text) {
    return "invalid agent configuration: " + text;
}

// Shared by KeyWithoutAuth, AuthAlone and AuthWithPrivPasswordOnly: a key, a bare protocol or a
// privacy password alone do not count as authentication.
const std::string must_auth =
    config_error("SNMPv3 trap sink must provide auth with either authPassword or authKey");
const std::string mixing =
    config_error("SNMPv3 trap sink cannot mix password and localized-key forms");
// Left open so that each case appends its own attributes and closes the tag.
const std::string v3 = "<snmpV3TrapSink hostname='nms' userName='u' ";

// Hostnames and ports are trimmed before their checks (' ' and ' 0 '), and 65536 overflows the
// 16-bit port. HostCaseDuplicate shows that hosts compare without case and that a disabled sink
// still counts. UsmDuplicate matches because ' u ' is trimmed and 162 equals the default port.
// MixedAuthWithoutAuth reports mixing rather than missing auth, so the mixing check runs first.
// EngineBeforeCredentials shows that a 2-octet engineID is refused before the credentials are
// judged. TrapKeysForAnotherEngine refuses a plain trap with a foreign engineID.
INSTANTIATE_TEST_SUITE_P(
    Elements, TrapSinkRefusal,
    testing::Values(
        RefusalCase{"MissingHost", "<trapSink/>", config_error("<trapSink> is missing hostname")},
        RefusalCase{"BlankHost", "<snmpV3TrapSink hostname=' ' userName='u'/>",
                    config_error("<snmpV3TrapSink> hostname cannot be empty")},
        RefusalCase{"PortZero", "<trapSink hostname='h' port='0'/>",
                    config_error("<trapSink> port cannot be zero")},
        RefusalCase{"V3PortZero", v3 + "port=' 0 '/>",
                    config_error("<snmpV3TrapSink> port cannot be zero")},
        RefusalCase{"PortTooLarge", "<trapSink hostname='h' port='65536'/>",
                    config_error("invalid port: number too large to fit in target type")},
        RefusalCase{"InformSwitch", "<trapSink hostname='h' isInform=''/>",
                    config_error("isInform must be yes, no, true, or false")},
        RefusalCase{"V1Inform", "<trapSink hostname='h' isInform='yes'/>",
                    config_error("SNMPv1 trapSink cannot use isInform=yes")},
        RefusalCase{"Version3", "<trapSink hostname='h' version='3'/>",
                    config_error("trapSink version must be 1 or 2, received 3")},
        RefusalCase{"LongCommunity",
                    "<trapSink hostname='h' community='" + std::string(256, 'c') + "'/>",
                    config_error("trapSink community must not exceed 255 octets")},
        RefusalCase{"HostCaseDuplicate",
                    "<trapSink hostname='NMS' community='a'/><trapSink hostname='nms' "
                    "community='b' enabled='no'/>",
                    config_error("duplicate trap sink destination and security identity")},
        RefusalCase{"UserMissing", "<snmpV3TrapSink hostname='h'/>",
                    config_error("<snmpV3TrapSink> is missing userName")},
        RefusalCase{"UserTooLong",
                    "<snmpV3TrapSink hostname='h' userName='" + std::string(33, 'u') + "'/>",
                    config_error("SNMPv3 trap sink user name must contain 1 through 32 UTF-8 "
                                 "octets")},
        RefusalCase{"MixedAuthWithoutAuth", v3 + "authPassword='p' authKey='00'/>", mixing},
        RefusalCase{"MixedPriv", v3 + "auth='sha' privPassword='p' privKey='00'/>", mixing},
        RefusalCase{"KeyWithoutAuth", v3 + "authKey='00'/>", must_auth},
        RefusalCase{"PrivWithoutAuth", v3 + "priv='des'/>",
                    config_error("SNMPv3 trap sink privacy requires authentication")},
        RefusalCase{"AuthAlone", v3 + "auth='sha'/>", must_auth},
        RefusalCase{"AuthWithPrivPasswordOnly", v3 + "auth='sha' privPassword='password1'/>",
                    must_auth},
        RefusalCase{"KeyWithPrivPassword",
                    v3 + "auth='sha' authKey='" + sha_key + "' privPassword='password1'/>",
                    config_error("localized authKey cannot be combined with privPassword")},
        RefusalCase{"PasswordWithPrivKey",
                    v3 + "auth='sha' authPassword='password1' privKey='" + des_key + "'/>",
                    config_error("localized privKey requires localized authKey")},
        RefusalCase{"PrivWithoutPrivPassword",
                    v3 + "auth='sha' authPassword='password1' priv='aes'/>",
                    config_error("SNMPv3 trap sink priv requires privPassword")},
        RefusalCase{"PrivProtocolReadFirst",
                    v3 + "auth='sha' authPassword='password1' priv='rc4' privPassword='p2'/>",
                    config_error("unsupported privacy protocol rc4")},
        RefusalCase{"KeysNeedEngine", v3 + "auth='sha' authKey='" + sha_key + "'/>",
                    config_error("localized trap sink keys require engineID")},
        RefusalCase{"PrivWithoutPrivKey",
                    v3 + "auth='sha' authKey='" + sha_key + "' priv='des' engineID='" +
                        local_engine + "'/>",
                    config_error("SNMPv3 trap sink priv requires privKey")},
        RefusalCase{"KeyHex", v3 + "auth='sha' authKey='zz' engineID='" + local_engine + "'/>",
                    config_error("authKey contains invalid hexadecimal")},
        RefusalCase{"KeyLength", v3 + "auth='sha' authKey='0011' engineID='" + local_engine + "'/>",
                    "invalid configuration: localized authentication key must contain 20 octets"},
        RefusalCase{"EngineBeforeCredentials", v3 + "authKey='00' engineID='0102'/>",
                    config_error("engineID must contain 5 to 32 hexadecimal octets")},
        RefusalCase{"TrapKeysForAnotherEngine",
                    v3 + "auth='sha' authKey='" + sha_key + "' engineID='8000000001'/>",
                    config_error("localized keys for an SNMPv3 trap must use the local agent "
                                 "engineID")},
        RefusalCase{"UsmDuplicate",
                    v3 + "/><snmpV3TrapSink hostname='NMS' userName=' u ' port='162'/>",
                    config_error("duplicate trap sink destination and security identity")}),
    [](const auto& info) { return info.param.name; });

// Three community sinks share a host up to case but differ in port or community, so none is a
// duplicate.
TEST(TrapSinks, CommunityTargets) {
    auto config = load_sinks("<trapSink hostname=' Nms '/>"
                             "<trapSink hostname='nms' port='1162' community=''/>"
                             "<trapSink hostname='nms' version='2' isInform='yes' "
                             "community=' c ' enabled='no'/>"
                             "<snmpV3TrapSink hostname='nms' userName='u'/>");
    // Streams the error text into the failure message if loading failed.
    ASSERT_TRUE(config) << config.error();
    ASSERT_EQ(config->trap_sinks.size(), 4u);
    // std::get throws if the alternative is the other sink kind, so each read also checks the
    // kind.
    const auto& first = std::get<CommunityTrapSinkConfig>(config->trap_sinks[0]);
    // Surrounding spaces are trimmed from the host, but its case is kept.
    EXPECT_EQ(first.host, "Nms");
    EXPECT_EQ(first.port, 162);
    EXPECT_EQ(first.version, snmp::SnmpVersion::V1);
    // Without a community attribute the sink gets this default community text.
    EXPECT_EQ(first.community, snmp::SecretBytes::from_text("vantor"));
    EXPECT_FALSE(first.is_inform);
    EXPECT_TRUE(first.enabled);
    // An explicit empty community stays empty and is not replaced by the default.
    EXPECT_TRUE(std::get<CommunityTrapSinkConfig>(config->trap_sinks[1]).community.empty());
    const auto& inform = std::get<CommunityTrapSinkConfig>(config->trap_sinks[2]);
    EXPECT_EQ(inform.version, snmp::SnmpVersion::V2c);
    EXPECT_TRUE(inform.is_inform);
    EXPECT_FALSE(inform.enabled);
    // Unlike the host, the community keeps its surrounding spaces.
    EXPECT_EQ(inform.community, snmp::SecretBytes::from_text(" c "));
    const auto& usm = std::get<SnmpV3TrapSinkConfig>(config->trap_sinks[3]);
    // With no auth attributes the USM sink has no authentication protocol at all.
    EXPECT_FALSE(usm.credentials.credentials.auth_protocol);
}

// The first two users, 'u' and 'U', share a host and port without being refused, so user names
// compare with case, unlike hosts. The last sink is an inform and is accepted with a foreign
// engineID, which a plain trap is refused in TrapKeysForAnotherEngine.
TEST(TrapSinks, UsmTargets) {
    auto config = load_sinks(
        "<snmpV3TrapSink hostname='nms' userName='u' authPassword=''/>"
        "<snmpV3TrapSink hostname='nms' userName='U' auth='md5' authPassword='password1' "
        "privPassword='password2' contextName=' ctx '/>"
        "<snmpV3TrapSink hostname='nms' userName='k' auth='sha' authKey='" +
        sha_key + "' priv='des' privKey='" + des_key + "' engineID='" + local_engine +
        "'/>"
        "<snmpV3TrapSink hostname='nms' userName='i' isInform='yes' auth='sha' authKey='" +
        sha_key + "' engineID='8000000001'/>");
    ASSERT_TRUE(config) << config.error();
    ASSERT_EQ(config->trap_sinks.size(), 4u);
    // An empty authPassword with no auth protocol reads as no authentication, whereas AuthAlone
    // refuses a protocol without a password.
    EXPECT_FALSE(std::get<SnmpV3TrapSinkConfig>(config->trap_sinks[0])
                     .credentials.credentials.auth_protocol);
    const auto& password = std::get<SnmpV3TrapSinkConfig>(config->trap_sinks[1]).credentials;
    // With privPassword present but no priv attribute, the protocol defaults to DES.
    EXPECT_EQ(password.credentials.priv_protocol, snmp::UsmPrivProtocol::Des);
    // The context name keeps its surrounding spaces.
    EXPECT_EQ(password.credentials.context_name, " ctx ");
    EXPECT_FALSE(password.localized_keys);
    const auto& localized = std::get<SnmpV3TrapSinkConfig>(config->trap_sinks[2]).credentials;
    ASSERT_TRUE(localized.localized_keys);
    // The localized keys are bound to the agent's own engine ID read from properties.
    EXPECT_EQ(localized.authoritative_engine_id, config->engine_id);
    EXPECT_EQ(localized.localized_keys->keys.priv_protocol, snmp::UsmPrivProtocol::Des);
}

// The properties engineID here is a single octet, yet the expected text is the sink's version
// error, so this sink fault is what the load reports.
TEST(TrapSinks, ReadBeforeTheEngineId) {
    auto config = AgentConfig::from_xml_with_base(
        "<SnmpAgent><properties engineID='00'/><trapSink hostname='h' version='9'/></SnmpAgent>",
        "");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(),
              config_error("trapSink version must be 1 or 2, received 9"));
}

} // namespace
} // namespace quarvel::agent::config

/*
 * Tests the agent's USM security material and notification credentials. Building material from
 * credentials validates them first and takes its security level from the keys that exist. Privacy
 * must be disabled before authentication. A key change needs the key it replaces and a value of
 * the right length. Notification credentials enforce engine-ID length limits and stay bound to the
 * engine ID their localized keys were made for. The shared helper builds material for one HMAC-MD5
 * user, with or without privacy, localized to a single fixed engine ID.
 */
#include <gtest/gtest.h>

#include "snmp/tests/hex.hpp"
#include "snmp/usm_material.hpp"
#include "snmp/usm_notification.hpp"

namespace quarvel::snmp {
namespace {

using testing_hex::hex;

// Nine octets, inside the 5 to 32 octet range that the notification test checks.
const Bytes engine = hex("800000000102030405");

// Uses EXPECT rather than ASSERT because gtest's fatal assertions can only be used in functions
// that return void.
AgentUsmSecurityMaterial material(std::optional<UsmPrivProtocol> priv) {
    auto credentials = UsmCredentials::authenticated("user", UsmAuthProtocol::HmacMd5,
                                                     SecretBytes::from_text("authpass1"));
    if (priv) {
        // with_privacy is called on an rvalue, so the result replaces the authenticated-only
        // credentials.
        credentials =
            std::move(credentials).with_privacy(*priv, SecretBytes::from_text("privpass1"));
    }
    auto out = AgentUsmSecurityMaterial::from_credentials(credentials, engine);
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
}

// An empty user name is refused before any key is derived. A user with no authentication protocol
// gives NoAuthNoPriv, MD5 alone gives AuthNoPriv, and MD5 with AES-256 gives AuthPriv.
TEST(AgentUsmSecurityMaterial, FromCredentialsValidatesFirst) {
    auto invalid = AgentUsmSecurityMaterial::from_credentials(UsmCredentials(""), engine);
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error(), Error::config("SNMPv3 user name cannot be empty"));

    auto keyless = AgentUsmSecurityMaterial::from_credentials(UsmCredentials("guest"), engine);
    ASSERT_TRUE(keyless.has_value());
    EXPECT_EQ(keyless->level(), SecurityLevel::NoAuthNoPriv);
    EXPECT_EQ(material(std::nullopt).level(), SecurityLevel::AuthNoPriv);
    EXPECT_EQ(material(UsmPrivProtocol::Aes256).level(), SecurityLevel::AuthPriv);
}

TEST(AgentUsmSecurityMaterial, AuthenticationIsDisabledOnlyAfterPrivacy) {
    auto m = material(UsmPrivProtocol::Des);
    // The copy lets the test prove that the refused call left every field unchanged.
    const auto before = m;
    auto refused = m.disable_authentication();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error::config("privacy must be disabled before authentication"));
    EXPECT_EQ(m, before);

    // Dropping privacy clears the privacy key, which is what allows authentication to be disabled
    // next.
    m.disable_privacy();
    EXPECT_EQ(m.level(), SecurityLevel::AuthNoPriv);
    EXPECT_TRUE(m.keys->priv_key.empty());
    ASSERT_TRUE(m.disable_authentication().has_value());
    EXPECT_EQ(m.level(), SecurityLevel::NoAuthNoPriv);

    // Both calls succeed again on keyless material, so repeating them is harmless.
    m.disable_privacy(); // keyless: nothing to do
    EXPECT_TRUE(m.disable_authentication().has_value());
}

// Each key change is refused when its key is absent, whether that is the authentication key on
// keyless material or the privacy key on an auth-only user.
TEST(AgentUsmSecurityMaterial, KeyChangesNeedTheKey) {
    AgentUsmSecurityMaterial keyless;
    EXPECT_EQ(keyless.apply_auth_key_change(Bytes(32)).error(),
              Error::config("user has no authentication key"));
    auto auth_only = material(std::nullopt);
    EXPECT_EQ(auth_only.apply_privacy_key_change(Bytes(32)).error(),
              Error::config("user has no privacy key"));

    // The privacy key of an MD5 user changes with MD5 whatever its own length.
    auto with_3des = material(UsmPrivProtocol::TripleDesEde);
    const auto old_priv = with_3des.keys->priv_key;
    // With the 32-octet 3DES key, a 32-octet value is refused and a 64-octet value is accepted;
    // the key changes but keeps its 32 octets.
    EXPECT_EQ(with_3des.apply_privacy_key_change(Bytes(32)).error(),
              Error::config("key-change value must contain 64 octets"));
    ASSERT_TRUE(with_3des.apply_privacy_key_change(Bytes(64)).has_value());
    EXPECT_NE(with_3des.keys->priv_key, old_priv);
    EXPECT_EQ(with_3des.keys->priv_key.size(), 32U);
}

// Localized keys fix the authoritative engine ID, so rebinding to the same ID works and any other
// ID is refused. Password credentials accept any ID of 5 to 32 octets. A localized MD5 key must
// have 16 octets.
TEST(UsmNotificationCredentials, EngineIdLengthsAndBinding) {
    auto from_keys = UsmNotificationCredentials::from_localized_keys(
        "trap", UsmAuthProtocol::HmacSha1, SecretBytes::zeroed(20), UsmPrivProtocol::Aes128,
        SecretBytes::zeroed(16), engine);
    ASSERT_TRUE(from_keys.has_value()) << from_keys.error().message();
    EXPECT_EQ(from_keys->authoritative_engine_id, engine);
    EXPECT_EQ(from_keys->credentials.priv_protocol, UsmPrivProtocol::Aes128);

    auto same = UsmNotificationCredentials(*from_keys).with_authoritative_engine_id(engine);
    EXPECT_TRUE(same.has_value());
    auto other = UsmNotificationCredentials(*from_keys).with_authoritative_engine_id(Bytes(8, 1));
    EXPECT_EQ(other.error(),
              Error::config("localized keys use a different authoritative engine ID"));

    auto passwords = UsmNotificationCredentials::from_credentials(UsmCredentials("trap"));
    ASSERT_TRUE(passwords.has_value());
    // 4 and 33 are the lengths just outside the 5 to 32 range, checked on both the rebinding path
    // and the localized-key path.
    for (std::size_t length : {4U, 33U}) {
        auto refused =
            UsmNotificationCredentials(*passwords).with_authoritative_engine_id(Bytes(length, 1));
        EXPECT_EQ(refused.error(),
                  Error::config("authoritative engine ID must contain 5 to 32 octets"));
        auto bad_keys = UsmNotificationCredentials::from_localized_keys(
            "trap", UsmAuthProtocol::HmacMd5, SecretBytes::zeroed(16), std::nullopt, {},
            Bytes(length, 1));
        EXPECT_EQ(bad_keys.error(),
                  Error::config("localized-key engine ID must contain 5 to 32 octets"));
    }
    // 32 octets, the upper bound, is accepted.
    EXPECT_TRUE(UsmNotificationCredentials(*passwords)
                    .with_authoritative_engine_id(Bytes(32, 1))
                    .has_value());

    // A 20-octet key paired with HMAC-MD5 is refused for its length, even though the engine ID is
    // valid.
    auto wrong_key = UsmNotificationCredentials::from_localized_keys(
        "trap", UsmAuthProtocol::HmacMd5, SecretBytes::zeroed(20), std::nullopt, {}, engine);
    EXPECT_EQ(wrong_key.error(),
              Error::config("localized authentication key must contain 16 octets"));
}

} // namespace
} // namespace quarvel::snmp

/*
 * Tests SNMPv3 user security setup: reading the security level from message flags, validating
 * credentials, turning passwords into engine-localized keys, deriving privacy keys of the size
 * each cipher needs, building keys from raw parts, and applying key-change values. Most checks
 * compare exact octets or whole Error values, so both the key material and each error's kind and
 * wording are fixed here. One shared engine ID feeds every localization, and each key-change
 * result is checked against a fresh localization of the new password.
 */
#include <gtest/gtest.h>

#include "snmp/tests/hex.hpp"
#include "snmp/usm_keys.hpp"

namespace quarvel::snmp {
namespace {

using testing_hex::hex;
using testing_hex::text_octets;
using testing_hex::lower_hex;

// The engine ID of RFC 3414 appendix A.3.
const Bytes rfc_engine = hex("000000000000000000000002");

// Bit 0 is authentication and bit 1 is privacy; higher bits are ignored, so 0x04 and 0x07 read as
// 0x00 and 0x03, and privacy without authentication (0x02, 0x06) is a decoding error.
TEST(SecurityLevel, FromFlagsLooksAtTheTwoLowBits) {
    struct Case {
        std::uint8_t flags;
        std::optional<SecurityLevel> level;
    };
    const Case cases[] = {
        {0x00, SecurityLevel::NoAuthNoPriv},
        {0x04, SecurityLevel::NoAuthNoPriv},
        {0x01, SecurityLevel::AuthNoPriv},
        {0x03, SecurityLevel::AuthPriv},
        {0x07, SecurityLevel::AuthPriv},
        {0x02, std::nullopt},
        {0x06, std::nullopt},
    };
    for (const auto& c : cases) {
        auto level = SecurityLevel::from_flags(c.flags);
        if (c.level) {
            ASSERT_TRUE(level.has_value()) << int(c.flags);
            EXPECT_EQ(*level, *c.level) << int(c.flags);
        } else {
            ASSERT_FALSE(level.has_value()) << int(c.flags);
            EXPECT_EQ(level.error().message(),
                      "BER decoding failed: privacy requires authentication");
        }
    }
}

TEST(UsmCredentials, ValidateReportsTheFirstBrokenRule) {
    // Builds a fresh SecretBytes for each credential set that needs one.
    const auto pw = [] {
        return SecretBytes::from_text("password1");
    };
    // Breaks both pairing rules; the authentication pairing is the one reported, so it is checked
    // before the privacy pairing.
    auto only_auth_password = UsmCredentials("u");
    only_auth_password.auth_password = pw();
    only_auth_password.priv_protocol = UsmPrivProtocol::Des; // a later rule, not reported
    // A privacy protocol with no privacy password.
    auto only_priv_protocol = UsmCredentials::authenticated("u", UsmAuthProtocol::HmacSha1, pw());
    only_priv_protocol.priv_protocol = UsmPrivProtocol::Aes128;
    // A complete privacy pair with no authentication at all.
    auto privacy_without_auth = UsmCredentials("u");
    privacy_without_auth.priv_protocol = UsmPrivProtocol::Des;
    privacy_without_auth.priv_password = pw();
    // An empty password still counts as supplied for the pairing rule, so the check that fails is
    // the empty-password one.
    auto empty_priv_password = UsmCredentials::authenticated("u", UsmAuthProtocol::HmacMd5, pw())
                                   .with_privacy(UsmPrivProtocol::Des, SecretBytes());

    struct Case {
        const UsmCredentials* credentials;
        std::string_view error; // empty: valid
    };
    // The name limit is counted in octets: 32 passes, 33 fails, and 16 two-octet characters, 32
    // octets, pass.
    const UsmCredentials name32(std::string(32, 'n'));
    const UsmCredentials name33(std::string(33, 'n'));
    std::string accented; // 16 characters of two octets each
    for (int i = 0; i < 16; ++i) {
        accented += "\xc3\xa9";
    }
    const UsmCredentials two_octet_chars(accented);
    const UsmCredentials empty_name("");
    const auto full = UsmCredentials::authenticated("u", UsmAuthProtocol::HmacSha512, pw())
                          .with_privacy(UsmPrivProtocol::Aes256, pw());
    const Case cases[] = {
        {&name32, ""},
        {&two_octet_chars, ""},
        {&full, ""},
        {&empty_name, "SNMPv3 user name cannot be empty"},
        {&name33, "SNMPv3 user name must be at most 32 octets"},
        {&only_auth_password, "authentication protocol and password must be supplied together"},
        {&only_priv_protocol, "privacy protocol and password must be supplied together"},
        {&privacy_without_auth, "SNMPv3 privacy requires authentication"},
        {&empty_priv_password, "SNMPv3 passwords cannot be empty"},
    };
    for (const auto& c : cases) {
        auto valid = c.credentials->validate();
        if (c.error.empty()) {
            EXPECT_TRUE(valid.has_value()) << valid.error().message();
        } else {
            ASSERT_FALSE(valid.has_value()) << c.error;
            // Validation failures are config errors, compared by kind and text together.
            EXPECT_EQ(valid.error(), Error::config(std::string(c.error)));
        }
    }
}

struct KeyCase {
    UsmAuthProtocol protocol;
    std::string_view password;
    std::string_view key;
};

class PasswordToKey : public testing::TestWithParam<KeyCase> {};

TEST_P(PasswordToKey, LocalizesToTheRfcEngine) {
    const auto& c = GetParam();
    // Localization takes the engine ID; each expected key is as long as its protocol's digest, for
    // example 16 octets for MD5 and 64 for SHA-512.
    auto key = usm::password_to_key(c.protocol, text_octets(c.password), rfc_engine);
    ASSERT_TRUE(key.has_value()) << key.error().message();
    EXPECT_EQ(lower_hex(key->bytes()), c.key);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, PasswordToKey,
    testing::Values(
        KeyCase{UsmAuthProtocol::HmacMd5, "maplesyrup", "527cd6c33166676ce127404e62603443"},
        KeyCase{UsmAuthProtocol::HmacSha1, "maplesyrup",
                "6695febc9288e36282235fc7151f128497b38f3f"},
        KeyCase{UsmAuthProtocol::HmacSha224, "maplesyrup",
                "0bd8827c6e29f8065e08e09237f177e410f69b90e1782be682075674"},
        KeyCase{UsmAuthProtocol::HmacSha256, "maplesyrup",
                "8982e0e549e866db361a6b625d84cccc11162d453ee8ce3a6445c2d6776f0f8b"},
        KeyCase{UsmAuthProtocol::HmacSha384, "maplesyrup",
                "3b298f16164a11184279d5432bf169e2d2a48307de02b3d3f7e2b4f36eb6f0455a53689a3937eea0"
                "7319a633d2ccba78"},
        KeyCase{UsmAuthProtocol::HmacSha512, "maplesyrup",
                "22a5a36cedfcc085807a128d7bc6c2382167ad6c0dbc5fdff856740f3d84c099ad1ea87a8db09671"
                "4d9788bd544047c9021e4229ce27e4c0a69250adfcffbb0b"},
        KeyCase{UsmAuthProtocol::HmacMd5, "x", "bd0bf3f50d0937968f17d86ba003feba"},
        // A protocol value outside the table works as MD5.
        KeyCase{static_cast<UsmAuthProtocol>(9), "maplesyrup",
                "527cd6c33166676ce127404e62603443"}));

TEST(PasswordToKey, RefusesAnEmptyPassword) {
    // An empty password is refused with a config error instead of giving a key.
    auto key = usm::password_to_key(UsmAuthProtocol::HmacMd5, {}, rfc_engine);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), Error::config("SNMPv3 password cannot be empty"));
}

struct PrivacyKeyCase {
    UsmAuthProtocol auth;
    UsmPrivProtocol priv;
    bool password_key_extension;
    std::string_view key;
};

class DerivedPrivacyKey : public testing::TestWithParam<PrivacyKeyCase> {};

// The privacy key comes from the privacy password under the authentication protocol, cut or
// lengthened to the cipher's key size.
TEST_P(DerivedPrivacyKey, TruncatesOrLengthens) {
    const auto& c = GetParam();
    auto credentials =
        UsmCredentials::authenticated("user", c.auth, SecretBytes::from_text("maplesyrup"))
            .with_privacy(c.priv, SecretBytes::from_text("maplesyrup"));
    credentials.password_key_extension = c.password_key_extension;
    auto keys = LocalizedKeys::derive(credentials, rfc_engine);
    ASSERT_TRUE(keys.has_value()) << keys.error().message();
    // derive returns an expected holding an optional: the outer level reports failure, the inner
    // whether there are any keys.
    ASSERT_TRUE(keys->has_value());
    EXPECT_EQ(lower_hex((*keys)->priv_key.bytes()), c.key);
    EXPECT_EQ((*keys)->priv_protocol, c.priv);
    // The authentication key keeps the digest's full length, whatever the privacy protocol.
    EXPECT_EQ((*keys)->auth_key.size(), digest_length(c.auth));
}

// With one password for both, each privacy key begins with the password's localized key: DES takes
// the first 16 octets of the SHA-1 key, the SHA-256 key already has the 32 that AES-256 needs, and
// the MD5 key for AES-192 is the first 24 octets of the 3DES one.
INSTANTIATE_TEST_SUITE_P(
    Vectors, DerivedPrivacyKey,
    testing::Values(
        PrivacyKeyCase{UsmAuthProtocol::HmacMd5, UsmPrivProtocol::TripleDesEde, true,
                       "527cd6c33166676ce127404e6260344379eff44a90650ee0a3a40abfac5acc12"},
        PrivacyKeyCase{UsmAuthProtocol::HmacSha1, UsmPrivProtocol::Aes256, true,
                       "6695febc9288e36282235fc7151f128497b38f3f9b8b6d78936ba6e7d19dfd9c"},
        PrivacyKeyCase{UsmAuthProtocol::HmacMd5, UsmPrivProtocol::Aes192, true,
                       "527cd6c33166676ce127404e6260344379eff44a90650ee0"},
        PrivacyKeyCase{UsmAuthProtocol::HmacSha224, UsmPrivProtocol::TripleDesEde, true,
                       "0bd8827c6e29f8065e08e09237f177e410f69b90e1782be68207567422c34be4"},
        PrivacyKeyCase{UsmAuthProtocol::HmacSha1, UsmPrivProtocol::Des, true,
                       "6695febc9288e36282235fc7151f1284"},
        PrivacyKeyCase{UsmAuthProtocol::HmacSha256, UsmPrivProtocol::Aes256, true,
                       "8982e0e549e866db361a6b625d84cccc11162d453ee8ce3a6445c2d6776f0f8b"},
        // Without the flag the hash chain lengthens AES keys; 3DES keeps the password chain.
        PrivacyKeyCase{UsmAuthProtocol::HmacSha1, UsmPrivProtocol::Aes256, false,
                       "6695febc9288e36282235fc7151f128497b38f3f505e07eb9af25568fa1f5dbe"},
        PrivacyKeyCase{UsmAuthProtocol::HmacMd5, UsmPrivProtocol::TripleDesEde, false,
                       "527cd6c33166676ce127404e6260344379eff44a90650ee0a3a40abfac5acc12"}));

// With no authentication protocol, derive succeeds with no keys and ignores the privacy password.
TEST(LocalizedKeys, DeriveWithoutAuthenticationGivesNoKeys) {
    auto credentials = UsmCredentials("user");
    credentials.priv_password = SecretBytes::from_text("ignored1");
    auto keys = LocalizedKeys::derive(credentials, rfc_engine);
    ASSERT_TRUE(keys.has_value());
    EXPECT_FALSE(keys->has_value());

    // With a protocol but no password, derive fails with its own message, not the pairing text
    // that validate uses.
    credentials.auth_protocol = UsmAuthProtocol::HmacSha1;
    keys = LocalizedKeys::derive(credentials, rfc_engine);
    ASSERT_FALSE(keys.has_value());
    EXPECT_EQ(keys.error(), Error::config("missing authentication password"));
}

// from_parts checks the authentication key against the digest length and the privacy key against
// the protocol's key size; with no privacy protocol, the privacy key must be empty.
TEST(LocalizedKeys, FromPartsChecksBothKeyLengths) {
    struct Case {
        UsmAuthProtocol auth;
        std::size_t auth_length;
        std::optional<UsmPrivProtocol> priv;
        std::size_t priv_length;
        std::string_view error;
    };
    const Case cases[] = {
        {UsmAuthProtocol::HmacSha256, 32, UsmPrivProtocol::Aes192, 24, ""},
        {UsmAuthProtocol::HmacMd5, 16, std::nullopt, 0, ""},
        {UsmAuthProtocol::HmacSha1, 16, std::nullopt, 0,
         "localized authentication key must contain 20 octets"},
        {UsmAuthProtocol::HmacMd5, 16, UsmPrivProtocol::Des, 32,
         "localized privacy key must contain 16 octets"},
        {UsmAuthProtocol::HmacMd5, 16, UsmPrivProtocol::TripleDesEde, 16,
         "localized privacy key must contain 32 octets"},
        {UsmAuthProtocol::HmacMd5, 16, std::nullopt, 16,
         "localized privacy key must contain 0 octets"},
    };
    for (const auto& c : cases) {
        // Zeroed keys are enough because only their lengths are checked.
        auto keys = LocalizedKeys::from_parts(c.auth, SecretBytes::zeroed(c.auth_length), c.priv,
                                              SecretBytes::zeroed(c.priv_length));
        if (c.error.empty()) {
            EXPECT_TRUE(keys.has_value()) << keys.error().message();
        } else {
            ASSERT_FALSE(keys.has_value()) << c.error;
            EXPECT_EQ(keys.error(), Error::config(std::string(c.error)));
        }
    }
}

struct KeyChangeCase {
    UsmAuthProtocol protocol;
    std::string_view value;
    std::string_view new_key;
};

class KeyChange : public testing::TestWithParam<KeyChangeCase> {};

// RFC 3414 appendix A.5: "maplesyrup" becomes "newsyrup" with an all-zero random value.
TEST_P(KeyChange, AppliesTheRfcValue) {
    const auto& c = GetParam();
    auto key = usm::password_to_key(c.protocol, text_octets("maplesyrup"), rfc_engine);
    ASSERT_TRUE(key.has_value());
    // apply_key_change rewrites key in place; the value holds a random half followed by a delta
    // half, each as long as the key.
    ASSERT_TRUE(usm::apply_key_change(c.protocol, *key, hex(c.value)).has_value());
    EXPECT_EQ(lower_hex(key->bytes()), c.new_key);
    auto expected = usm::password_to_key(c.protocol, text_octets("newsyrup"), rfc_engine);
    // The changed key must equal a fresh localization of the new password.
    EXPECT_EQ(*key, *expected);
}

INSTANTIATE_TEST_SUITE_P(Rfc3414, KeyChange,
                         testing::Values(KeyChangeCase{UsmAuthProtocol::HmacMd5,
                                                       "00000000000000000000000000000000"
                                                       "8805615141676cc9196174e742a32551",
                                                       "87021d7bd9d101ba05ea6e3bf9d9bd4a"},
                                         KeyChangeCase{
                                             UsmAuthProtocol::HmacSha1,
                                             "0000000000000000000000000000000000000000"
                                             "9c1017f4fd483d2de8d5fadbf84392cb06457051",
                                             "78e2dcce79d59403b58c1bbaa5bff46391f1cd25"}));

TEST(KeyChange, LongKeysTakeOneHashRoundPerDigest) {
    // A 32-octet key under MD5: two rounds of MD5(temp | random).
    Bytes old_key(32);
    // The 64-octet value is 32 random octets (100 to 131) followed by a 32-octet delta (200 to
    // 231), twice the key length, so 32 / 16 gives the two rounds.
    Bytes value;
    for (int i = 0; i < 32; ++i) {
        old_key[i] = static_cast<std::uint8_t>(i);
    }
    for (int i = 0; i < 32; ++i) {
        value.push_back(static_cast<std::uint8_t>(100 + i));
    }
    for (int i = 0; i < 32; ++i) {
        value.push_back(static_cast<std::uint8_t>(200 + i));
    }
    SecretBytes key(old_key);
    ASSERT_TRUE(usm::apply_key_change(UsmAuthProtocol::HmacMd5, key, value).has_value());
    EXPECT_EQ(lower_hex(key.bytes()),
              "e83a3d6ff56d250ebedbb0c0ee81e3f896eb47762409df5ae577b7389f5302e9");
}

TEST(KeyChange, WrongLengthLeavesTheKeyAndNamesTwiceItsLength) {
    SecretBytes key(hex("527cd6c33166676ce127404e62603443"));
    const SecretBytes before = key;
    // 33 octets is not twice the 16-octet key, so the call fails and the message names 32.
    auto changed = usm::apply_key_change(UsmAuthProtocol::HmacMd5, key, Bytes(33));
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error(), Error::config("key-change value must contain 32 octets"));
    // On failure the key keeps its old octets.
    EXPECT_EQ(key, before);
}

} // namespace
} // namespace quarvel::snmp

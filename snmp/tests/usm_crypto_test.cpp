/*
 * Checks the USM hashing and privacy primitives against fixed known-answer vectors and against
 * their own rules. HMAC cases compare both the full hmac digest and the truncated authenticate
 * MAC, and show that an authentication field inside a message is hashed as zeros. Cipher tests run
 * fixed DES-CBC and AES-CFB examples, then round-trip each privacy protocol to fix padding and to
 * show that extra key octets are ignored. The remaining tests fix the exact privacy error for bad
 * keys, lengths and salts, and the octet-wise xor_iv.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "snmp/tests/hex.hpp"
#include "snmp/usm_crypto.hpp"
#include "snmp/usm_hash.hpp"

namespace quarvel::snmp::usm {
namespace {

using testing_hex::hex;
using testing_hex::lower_hex;
using testing_hex::text_octets;

struct HmacCase {
    UsmAuthProtocol protocol;
    Bytes key;
    std::string_view data;
    std::string_view digest;
};

class HmacVector : public testing::TestWithParam<HmacCase> {};

// RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-2); the MAC is the digest's leading octets.
TEST_P(HmacVector, MatchesTheRfcDigestAndTruncates) {
    const auto& c = GetParam();
    // hmac yields the full digest; authenticate must give mac_length octets equal to the digest's
    // leading octets, two hex digits each, hence 2 * mac.size.
    EXPECT_EQ(lower_hex(hmac(c.protocol, c.key, text_octets(c.data)).bytes()), c.digest);
    const Mac mac = authenticate(c.protocol, c.key, text_octets(c.data));
    ASSERT_EQ(mac.size, mac_length(c.protocol));
    EXPECT_EQ(lower_hex(mac.bytes()), c.digest.substr(0, 2 * mac.size));
}

// Whatever the authentication field holds, the MAC is that of the message with the field zeroed.
TEST_P(HmacVector, AuthenticationFieldCountsAsZeros) {
    const auto& c = GetParam();
    const std::size_t length = mac_length(c.protocol);
    // The field starts at the front, in the middle, and flush with the end of the 60-octet
    // message, so it never runs past the message.
    for (std::size_t start : {std::size_t{0}, std::size_t{5}, std::size_t{60 - length}}) {
        Bytes message(60);
        // n starts at 0 and is pre-incremented, giving octets 1 to 60; none is zero, so zeroing
        // the field really changes the message.
        std::ranges::generate(message,
                              [n = 0]() mutable { return static_cast<std::uint8_t>(++n); });
        Bytes zeroed = message;
        std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(start), length, 0);
        // Given start, authenticate treats mac_length octets from there as zeros without the
        // caller clearing them.
        EXPECT_EQ(lower_hex(authenticate(c.protocol, c.key, message, start).bytes()),
                  lower_hex(authenticate(c.protocol, c.key, zeroed).bytes()))
            << start;
    }
}

const Bytes jefe = {'J', 'e', 'f', 'e'};
constexpr std::string_view jefe_data = "what do ya want for nothing?";
constexpr std::string_view large_key_data =
    "Test Using Larger Than Block-Size Key - Hash Key First";

// The 80- and 131-octet keys exceed the hash block (64 octets for MD5, SHA-1, SHA-224 and SHA-256,
// 128 for SHA-384 and SHA-512), so HMAC hashes the key first.
INSTANTIATE_TEST_SUITE_P(
    Rfc2202And4231, HmacVector,
    testing::Values(
        HmacCase{UsmAuthProtocol::HmacMd5, Bytes(16, 0x0b), "Hi There",
                 "9294727a3638bb1c13f48ef8158bfc9d"},
        HmacCase{UsmAuthProtocol::HmacMd5, jefe, jefe_data, "750c783e6ab0b503eaa86e310a5db738"},
        HmacCase{UsmAuthProtocol::HmacMd5, Bytes(80, 0xaa), large_key_data,
                 "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        HmacCase{UsmAuthProtocol::HmacSha1, Bytes(20, 0x0b), "Hi There",
                 "b617318655057264e28bc0b6fb378c8ef146be00"},
        HmacCase{UsmAuthProtocol::HmacSha1, jefe, jefe_data,
                 "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        HmacCase{UsmAuthProtocol::HmacSha1, Bytes(80, 0xaa), large_key_data,
                 "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        HmacCase{UsmAuthProtocol::HmacSha224, jefe, jefe_data,
                 "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
        HmacCase{UsmAuthProtocol::HmacSha224, Bytes(131, 0xaa), large_key_data,
                 "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
        HmacCase{UsmAuthProtocol::HmacSha256, jefe, jefe_data,
                 "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        HmacCase{UsmAuthProtocol::HmacSha256, Bytes(131, 0xaa), large_key_data,
                 "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        HmacCase{UsmAuthProtocol::HmacSha384, jefe, jefe_data,
                 "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c7"
                 "8b3239ecfab21649"},
        HmacCase{UsmAuthProtocol::HmacSha512, jefe, jefe_data,
                 "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a"
                 "6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        HmacCase{UsmAuthProtocol::HmacSha512, Bytes(131, 0xaa), large_key_data,
                 "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598"
                 "bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"}));

const Salt zero_salt{};

// FIPS 81 CBC example: key 0123456789abcdef, IV 1234567890abcdef (here pre-IV XOR a zero salt).
TEST(Des, Fips81CbcExample) {
    // The 16 octets are the 8-octet DES key followed by the 8 octets that become the pre-IV.
    const Bytes key = hex("0123456789abcdef 1234567890abcdef");
    const auto plaintext = text_octets("Now is the time for all ");
    const std::string_view ciphertext = "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6";

    auto encrypted = encrypt(UsmPrivProtocol::Des, key, plaintext, 0, 0, zero_salt);
    ASSERT_TRUE(encrypted.has_value());
    ASSERT_EQ(encrypted->size(), 32U); // 24 octets and a whole block of padding
    // Only the first 24 octets are the known ciphertext; the added block is padding.
    EXPECT_EQ(lower_hex(std::span(*encrypted).first(24)), ciphertext);

    // The 24-octet ciphertext without its padding block still decrypts, being a whole number of
    // 8-octet blocks, and yields exactly the plaintext.
    auto decrypted = decrypt(UsmPrivProtocol::Des, key, hex(ciphertext), 0, 0, zero_salt);
    ASSERT_TRUE(decrypted.has_value());
    EXPECT_EQ(lower_hex(*decrypted), lower_hex(plaintext));
}

// SP 800-38A F.3.13; the IV 000102..0f is boots 0x00010203, time 0x04050607 and salt 08..0f.
TEST(Aes128Cfb, Sp80038aVectorIncludingAPartialLastBlock) {
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes plaintext =
        hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
    const Bytes ciphertext =
        hex("3b3fd92eb72dad20333449f8e83cfb4a c8a64537a0b3a93fcde3cdad9f1ce58b"
            "26751f67a3cbb140b1808cf187a4f4df c04b05357c5d1c0eeac4c66f9ff7f2e6");
    const Salt salt{0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    // CFB keeps the length, so each prefix of the plaintext, including a partial last block and
    // the empty one, encrypts to the same-length prefix of the ciphertext.
    for (std::size_t length : {64U, 60U, 1U, 0U}) {
        const auto in = std::span(plaintext).first(length);
        const auto out = std::span(ciphertext).first(length);
        auto encrypted = encrypt(UsmPrivProtocol::Aes128, key, in, 0x00010203, 0x04050607, salt);
        ASSERT_TRUE(encrypted.has_value());
        EXPECT_EQ(lower_hex(*encrypted), lower_hex(out)) << length;
        auto decrypted = decrypt(UsmPrivProtocol::Aes128, key, out, 0x00010203, 0x04050607, salt);
        ASSERT_TRUE(decrypted.has_value());
        EXPECT_EQ(lower_hex(*decrypted), lower_hex(in)) << length;
    }
}

struct RoundTripCase {
    UsmPrivProtocol protocol;
    std::size_t key_length;
    std::size_t plaintext_length;
    std::size_t ciphertext_length;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Padding per protocol; decryption keeps the padding; longer keys work like their prefix.
TEST_P(RoundTrip, PadsAndDecryptsBack) {
    const auto& c = GetParam();
    // The key is 8 octets longer than the protocol needs; i * 7 + 1 makes every octet distinct, so
    // a wrongly sliced key would show.
    Bytes key(c.key_length + 8);
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    Bytes plaintext(c.plaintext_length, 0x5a);
    const Salt salt{1, 2, 3, 4, 5, 6, 7, 8};
    auto encrypted = encrypt(c.protocol, key, plaintext, 7, 1234, salt);
    ASSERT_TRUE(encrypted.has_value()) << encrypted.error().message();
    EXPECT_EQ(encrypted->size(), c.ciphertext_length);
    // Encrypting with just the required prefix must give the same output, so the extra octets are
    // ignored.
    auto same = encrypt(c.protocol, std::span(key).first(c.key_length), plaintext, 7, 1234, salt);
    EXPECT_EQ(*same, *encrypted);

    auto decrypted = decrypt(c.protocol, key, *encrypted, 7, 1234, salt);
    ASSERT_TRUE(decrypted.has_value());
    // Decryption returns the padded length; padding is not removed.
    ASSERT_EQ(decrypted->size(), c.ciphertext_length);
    EXPECT_EQ(Bytes(decrypted->begin(), decrypted->begin() + c.plaintext_length), plaintext);
    const std::size_t pad = c.ciphertext_length - c.plaintext_length;
    // DES pads with octets equal to the pad count: 24 octets grow to 32 with each pad octet 8, and
    // 23 grow to 24 with one octet 1. The others pad with zeros: AES adds nothing (23 stays 23),
    // and 3DES pads 23 to 24 but, unlike DES, adds no block to 24.
    const std::uint8_t pad_octet = c.protocol == UsmPrivProtocol::Des ? pad : 0;
    for (std::size_t i = c.plaintext_length; i < decrypted->size(); ++i) {
        EXPECT_EQ((*decrypted)[i], pad_octet);
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, RoundTrip,
                         testing::Values(RoundTripCase{UsmPrivProtocol::Des, 16, 24, 32},
                                         RoundTripCase{UsmPrivProtocol::Des, 16, 23, 24},
                                         RoundTripCase{UsmPrivProtocol::TripleDesEde, 32, 24, 24},
                                         RoundTripCase{UsmPrivProtocol::TripleDesEde, 32, 23, 24},
                                         RoundTripCase{UsmPrivProtocol::Aes128, 16, 23, 23},
                                         RoundTripCase{UsmPrivProtocol::Aes192, 24, 23, 23},
                                         RoundTripCase{UsmPrivProtocol::Aes256, 32, 100, 100}));

TEST(Privacy, FailuresNameTheirCause) {
    struct Case {
        bool encrypting;
        UsmPrivProtocol protocol;
        std::size_t key_length;
        std::size_t data_length;
        std::size_t salt_length;
        std::string_view detail;
    };
    // The AES-128 decrypt case has both a short key and a 7-octet salt yet reports the salt, so
    // the salt is checked first there. DES gives one message for a bad key and for a length that
    // is not a multiple of 8, and 3DES reuses the DES IV message.
    const Case cases[] = {
        {true, UsmPrivProtocol::Des, 15, 8, 8, "DES requires a 16-octet localized key"},
        {true, UsmPrivProtocol::TripleDesEde, 31, 8, 8, "3DES requires a 32-octet localized key"},
        {true, UsmPrivProtocol::Aes128, 15, 8, 8, "AES-128 key is too short"},
        {true, UsmPrivProtocol::Aes192, 23, 8, 8, "AES-192 key is too short"},
        {true, UsmPrivProtocol::Aes256, 31, 8, 8, "AES-256 key is too short"},
        {false, UsmPrivProtocol::Des, 16, 12, 8, "invalid DES key or ciphertext length"},
        {false, UsmPrivProtocol::Des, 15, 8, 8, "invalid DES key or ciphertext length"},
        {false, UsmPrivProtocol::Des, 16, 8, 7, "invalid DES IV material"},
        {false, UsmPrivProtocol::TripleDesEde, 32, 9, 8, "invalid 3DES key or ciphertext length"},
        {false, UsmPrivProtocol::TripleDesEde, 32, 8, 9, "invalid DES IV material"},
        {false, UsmPrivProtocol::Aes128, 8, 8, 7, "AES privacy salt must contain 8 octets"},
        {false, UsmPrivProtocol::Aes256, 31, 8, 8, "AES-256 key is too short"},
    };
    for (const auto& c : cases) {
        const Bytes key(c.key_length, 1);
        const Bytes data(c.data_length, 2);
        const Bytes salt(c.salt_length, 3);
        // Encrypting cases vary only the key, so they pass a default Salt; salt_length matters
        // only when decrypting.
        auto result = c.encrypting ? encrypt(c.protocol, key, data, 0, 0, Salt{})
                                   : decrypt(c.protocol, key, data, 0, 0, salt);
        ASSERT_FALSE(result.has_value()) << c.detail;
        EXPECT_EQ(result.error(), Error::privacy(std::string(c.detail)));
    }
}

TEST(XorIv, CombinesOctetByOctet) {
    // Each output octet is the XOR of the matching input octets, for example 01 ^ ff = fe.
    auto iv = xor_iv(hex("0102030405060708"), hex("ff00ff00ff00ff00"));
    ASSERT_TRUE(iv.has_value());
    EXPECT_EQ(lower_hex(*iv), "fe02fc04fa06f808");
    // Inputs of different lengths fail with the DES IV message.
    EXPECT_EQ(xor_iv(hex("0102030405060708"), hex("ff")).error(),
              Error::privacy("invalid DES IV material"));
}

} // namespace
} // namespace quarvel::snmp::usm

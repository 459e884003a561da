/*
 * Implements USM authentication and privacy with nettle. authenticate computes the protocol's HMAC
 * and cuts it to the MAC length; one overload hashes the message as if its MAC field were zero,
 * without changing the message. encrypt and decrypt dispatch on the privacy protocol. DES and
 * 3DES-EDE run in CBC with an IV made by XORing the key's pre-IV with the salt. AES runs in
 * CFB-128 with an IV built from engine boots, engine time and salt. Key schedules and IVs are held
 * in per-call Scrubbed wrappers, and encrypt sizes its buffer with ciphertext_length before
 * padding and encrypting in place.
 */
#include "snmp/usm_crypto.hpp"

#include <algorithm>

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/cfb.h>
#include <nettle/des.h>

#include "snmp/secret.hpp"
#include "snmp/usm_hash.hpp"
#include "support/expected.hpp"

namespace quarvel::snmp::usm {

namespace {

constexpr std::size_t des_block = 8;

// Adapts a typed nettle block function to the untyped shape its modes call.
template <typename Context,
          void (*Blocks)(const Context*, std::size_t, std::uint8_t*, const std::uint8_t*)>
void blocks(const void* ctx, std::size_t length, std::uint8_t* dst, const std::uint8_t* src) {
    // nettle's modes call a cipher function that takes an untyped context; each instantiation
    // casts that context back to the schedule type its function expects.
    Blocks(static_cast<const Context*>(ctx), length, dst, src);
}

// The DES or 3DES key schedule and the CBC IV of one message.
struct CbcKey {
    // Only one schedule is live per message, chosen by the protocol.
    union {
        des_ctx des;
        des3_ctx des3;
    } schedule;
    nettle_cipher_func* encrypt_blocks;
    nettle_cipher_func* decrypt_blocks;
    std::array<std::uint8_t, des_block> iv;
};

// DES takes its key from K[0..8] and its pre-IV from K[8..16]; 3DES-EDE its three keys from
// K[0..24] and its pre-IV from K[24..32]. Weak DES keys are used as they are, like the peers do.
Result<void> set_cbc_key(UsmPrivProtocol protocol, std::span<const std::uint8_t> key,
                         std::span<const std::uint8_t> salt, CbcKey& out) {
    // Any protocol other than Des is set up as 3DES-EDE here. Only the CBC paths call this
    // function.
    const bool des = protocol == UsmPrivProtocol::Des;
    const std::size_t key_length = des ? 8 : 24;
    // Reads key octets up to 16 (DES) or 32 (3DES), so callers check the key length first. xor_iv
    // fails unless the salt has 8 octets.
    QUARVEL_TRY_ASSIGN(auto iv, xor_iv(key.subspan(key_length, des_block), salt));
    out.iv = iv;
    if (des) {
        static_cast<void>(des_set_key(&out.schedule.des, key.data()));
        out.encrypt_blocks = blocks<des_ctx, des_encrypt>;
        out.decrypt_blocks = blocks<des_ctx, des_decrypt>;
    } else {
        static_cast<void>(des3_set_key(&out.schedule.des3, key.data()));
        out.encrypt_blocks = blocks<des3_ctx, des3_encrypt>;
        out.decrypt_blocks = blocks<des3_ctx, des3_decrypt>;
    }
    return {};
}

// Pads the plaintext at the front of `buffer` (DES by PKCS#7, 3DES-EDE with zeros) and encrypts
// the whole buffer in place.
Result<void> cbc_encrypt_in_place(UsmPrivProtocol protocol, std::span<const std::uint8_t> key,
                                  std::span<std::uint8_t> buffer, std::size_t plaintext_length,
                                  const Salt& salt) {
    const bool des = protocol == UsmPrivProtocol::Des;
    // Checked before set_cbc_key, which reads the pre-IV from these octets.
    if (key.size() < (des ? 16U : 32U)) {
        return std::unexpected(Error::privacy(des ? "DES requires a 16-octet localized key"
                                                  : "3DES requires a 32-octet localized key"));
    }
    Scrubbed<CbcKey> cipher;
    QUARVEL_TRY(set_cbc_key(protocol, key, salt, cipher.value));
    // With DES the buffer from ciphertext_length has 1 to 8 octets past the plaintext, so the pad
    // value is 1 to 8. For example, 13 octets of plaintext in 16 give three octets of value 3.
    // 3DES fills the 0 to 7 extra octets with zeros.
    const auto pad = static_cast<std::uint8_t>(buffer.size() - plaintext_length);
    std::ranges::fill(buffer.subspan(plaintext_length), des ? pad : 0);
    // The buffer length must be a multiple of 8, which ciphertext_length guarantees.
    cbc_encrypt(&cipher.value.schedule, cipher.value.encrypt_blocks, des_block,
                cipher.value.iv.data(), buffer.size(), buffer.data(), buffer.data());
    return {};
}

Result<void> cbc_decrypt_into(UsmPrivProtocol protocol, std::span<const std::uint8_t> key,
                              std::span<const std::uint8_t> ciphertext,
                              std::span<std::uint8_t> plaintext,
                              std::span<const std::uint8_t> salt) {
    const bool des = protocol == UsmPrivProtocol::Des;
    // Only whole blocks can be decrypted. plaintext must hold at least ciphertext.size() octets.
    if (ciphertext.size() % des_block != 0 || key.size() < (des ? 16U : 32U)) {
        return std::unexpected(Error::privacy(des ? "invalid DES key or ciphertext length"
                                                  : "invalid 3DES key or ciphertext length"));
    }
    Scrubbed<CbcKey> cipher;
    QUARVEL_TRY(set_cbc_key(protocol, key, salt, cipher.value));
    // Padding is left in the plaintext for the caller to deal with.
    cbc_decrypt(&cipher.value.schedule, cipher.value.decrypt_blocks, des_block,
                cipher.value.iv.data(), ciphertext.size(), plaintext.data(), ciphertext.data());
    return {};
}

// The AES key schedule of one message.
struct AesKey {
    union {
        aes128_ctx aes128;
        aes192_ctx aes192;
        aes256_ctx aes256;
    } schedule;
    nettle_cipher_func* encrypt_blocks;
};

// The AES key is the first 16, 24 or 32 octets of the localized key.
Result<void> set_aes_key(UsmPrivProtocol protocol, std::span<const std::uint8_t> key, AesKey& out) {
    switch (protocol) {
    case UsmPrivProtocol::Aes128:
        if (key.size() < AES128_KEY_SIZE) {
            return std::unexpected(Error::privacy("AES-128 key is too short"));
        }
        aes128_set_encrypt_key(&out.schedule.aes128, key.data());
        out.encrypt_blocks = blocks<aes128_ctx, aes128_encrypt>;
        return {};
    case UsmPrivProtocol::Aes192:
        if (key.size() < AES192_KEY_SIZE) {
            return std::unexpected(Error::privacy("AES-192 key is too short"));
        }
        aes192_set_encrypt_key(&out.schedule.aes192, key.data());
        out.encrypt_blocks = blocks<aes192_ctx, aes192_encrypt>;
        return {};
    default:
        if (key.size() < AES256_KEY_SIZE) {
            return std::unexpected(Error::privacy("AES-256 key is too short"));
        }
        aes256_set_encrypt_key(&out.schedule.aes256, key.data());
        out.encrypt_blocks = blocks<aes256_ctx, aes256_encrypt>;
        return {};
    }
}

// AES in CFB-128 with the IV boots | time | salt (RFC 3826); no padding. `output` has the size
// of `input` and may be the same octets.
Result<void> aes_cfb(UsmPrivProtocol protocol, std::span<const std::uint8_t> key,
                     std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                     std::uint32_t engine_boots, std::uint32_t engine_time,
                     std::span<const std::uint8_t> salt, bool encrypting) {
    // CFB runs the block cipher in the encrypt direction both ways, so only an encryption schedule
    // is set.
    Scrubbed<AesKey> cipher;
    QUARVEL_TRY(set_aes_key(protocol, key, cipher.value));
    Scrubbed<std::array<std::uint8_t, AES_BLOCK_SIZE>> iv;
    // Octets 0 to 3 are boots and 4 to 7 are time, each most significant first. For example, boots
    // 1 and time 0x0102 give 00 00 00 01 00 00 01 02, and the salt fills octets 8 to 15.
    for (std::size_t i = 0; i < 4; ++i) {
        iv.value[i] = static_cast<std::uint8_t>(engine_boots >> (24 - 8 * i));
        iv.value[4 + i] = static_cast<std::uint8_t>(engine_time >> (24 - 8 * i));
    }
    std::ranges::copy(salt, iv.value.begin() + 8);
    auto* mode = encrypting ? cfb_encrypt : cfb_decrypt;
    mode(&cipher.value.schedule, cipher.value.encrypt_blocks, AES_BLOCK_SIZE, iv.value.data(),
         input.size(), output.data(), input.data());
    return {};
}

// The MAC carried for a full HMAC digest.
Mac truncated(UsmAuthProtocol protocol, const SecretBytes& digest) {
    // Copies the first mac_length octets of the digest; the rest of the digest is dropped.
    Mac mac;
    mac.size = mac_length(protocol);
    std::ranges::copy(digest.bytes().first(mac.size), mac.octets.begin());
    return mac;
}

} // namespace

// The MAC covers the message exactly as given, so the caller must already have zeroed the MAC
// field.
Mac authenticate(UsmAuthProtocol protocol, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> message) {
    return truncated(protocol, hmac(protocol, key, message));
}

// Feeds the HMAC the octets before the field, mac_length zeros, and the octets after the field.
// This equals the MAC over a copy with the field zeroed. field_start plus the MAC length must lie
// within the message, and the MAC length may not exceed the 48 zeros.
Mac authenticate(UsmAuthProtocol protocol, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> message, std::size_t field_start) {
    static constexpr std::array<std::uint8_t, 48> zeros{};
    const std::size_t length = mac_length(protocol);
    Hmac hmac(protocol, key);
    hmac.update(message.first(field_start));
    hmac.update(std::span(zeros).first(length));
    hmac.update(message.subspan(field_start + length));
    return truncated(protocol, hmac.finish());
}

Result<std::array<std::uint8_t, 8>> xor_iv(std::span<const std::uint8_t> pre_iv,
                                           std::span<const std::uint8_t> salt) {
    // Both the pre-IV and the salt must be exactly 8 octets.
    if (salt.size() != 8 || pre_iv.size() != 8) {
        return std::unexpected(Error::privacy("invalid DES IV material"));
    }
    std::array<std::uint8_t, 8> iv{};
    for (std::size_t i = 0; i < iv.size(); ++i) {
        iv[i] = pre_iv[i] ^ salt[i];
    }
    return iv;
}

// DES always adds a block of padding, even when the plaintext is already aligned: 13 becomes 16
// and 16 becomes 24. 3DES only rounds up: 13 becomes 16 and 16 stays 16. AES is unpadded.
std::size_t ciphertext_length(UsmPrivProtocol protocol, std::size_t plaintext_length) {
    const std::size_t remainder = plaintext_length % des_block;
    switch (protocol) {
    case UsmPrivProtocol::Des:
        return plaintext_length + des_block - remainder;
    case UsmPrivProtocol::TripleDesEde:
        return plaintext_length + (des_block - remainder) % des_block;
    case UsmPrivProtocol::Aes128:
    case UsmPrivProtocol::Aes192:
    case UsmPrivProtocol::Aes256:
        break;
    }
    return plaintext_length;
}

// buffer must be ciphertext_length long with the plaintext at its front. The AES path encrypts the
// whole buffer and ignores plaintext_length.
Result<void> encrypt_in_place(UsmPrivProtocol protocol, std::span<const std::uint8_t> key,
                              std::span<std::uint8_t> buffer, std::size_t plaintext_length,
                              std::uint32_t engine_boots, std::uint32_t engine_time,
                              const Salt& salt) {
    switch (protocol) {
    case UsmPrivProtocol::Des:
    case UsmPrivProtocol::TripleDesEde:
        return cbc_encrypt_in_place(protocol, key, buffer, plaintext_length, salt);
    case UsmPrivProtocol::Aes128:
    case UsmPrivProtocol::Aes192:
    case UsmPrivProtocol::Aes256:
        break;
    }
    return aes_cfb(protocol, key, buffer, buffer, engine_boots, engine_time, salt, true);
}

Result<Bytes> encrypt(UsmPrivProtocol protocol, std::span<const std::uint8_t> key,
                      std::span<const std::uint8_t> plaintext, std::uint32_t engine_boots,
                      std::uint32_t engine_time, const Salt& salt) {
    // The plaintext is copied to the front; the padding octets are filled in by the CBC path.
    Bytes out(ciphertext_length(protocol, plaintext.size()));
    std::ranges::copy(plaintext, out.begin());
    QUARVEL_TRY(
        encrypt_in_place(protocol, key, out, plaintext.size(), engine_boots, engine_time, salt));
    return out;
}

// Dispatches like encrypt_in_place. The CBC path checks the salt through xor_iv, and the AES path
// checks it below.
Result<void> decrypt_into(UsmPrivProtocol protocol, std::span<const std::uint8_t> key,
                          std::span<const std::uint8_t> ciphertext,
                          std::span<std::uint8_t> plaintext, std::uint32_t engine_boots,
                          std::uint32_t engine_time, std::span<const std::uint8_t> salt) {
    switch (protocol) {
    case UsmPrivProtocol::Des:
    case UsmPrivProtocol::TripleDesEde:
        return cbc_decrypt_into(protocol, key, ciphertext, plaintext, salt);
    case UsmPrivProtocol::Aes128:
    case UsmPrivProtocol::Aes192:
    case UsmPrivProtocol::Aes256:
        break;
    }
    if (salt.size() != 8) {
        return std::unexpected(Error::privacy("AES privacy salt must contain 8 octets"));
    }
    return aes_cfb(protocol, key, ciphertext, plaintext, engine_boots, engine_time, salt, false);
}

Result<Bytes> decrypt(UsmPrivProtocol protocol, std::span<const std::uint8_t> key,
                      std::span<const std::uint8_t> ciphertext, std::uint32_t engine_boots,
                      std::uint32_t engine_time, std::span<const std::uint8_t> salt) {
    // The output has the ciphertext's size, so any DES or 3DES padding remains at its end.
    Bytes out(ciphertext.size());
    QUARVEL_TRY(decrypt_into(protocol, key, ciphertext, out, engine_boots, engine_time, salt));
    return out;
}

} // namespace quarvel::snmp::usm

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "snmp/error.hpp"
#include "snmp/usm_protocols.hpp"
#include "snmp/value.hpp"

namespace quarvel::snmp::usm {

using Salt = std::array<std::uint8_t, 8>;

// A MAC as msgAuthenticationParameters carries it: the leading mac_length octets of the HMAC.
struct Mac {
    std::array<std::uint8_t, 48> octets{};
    std::size_t size = 0;

    std::span<const std::uint8_t> bytes() const { return std::span(octets).first(size); }
};

// The MAC of the octets as they are.
Mac authenticate(UsmAuthProtocol protocol, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> message);
// The MAC of a message whose authentication field (mac_length octets, starting at `field_start`,
// which the caller has checked to lie inside the message) counts as zeros whatever it holds: what
// a sender computes before filling the field and a receiver recomputes to verify it.
Mac authenticate(UsmAuthProtocol protocol, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> message, std::size_t field_start);

// The CBC IV: the 8-octet pre-IV XOR the 8-octet salt.
Result<std::array<std::uint8_t, 8>> xor_iv(std::span<const std::uint8_t> pre_iv,
                                           std::span<const std::uint8_t> salt);

// The length of the ciphertext of `plaintext_length` octets: DES pads by PKCS#7 (a whole block
// when already aligned), 3DES-EDE with zeros up to a whole block, AES not at all.
std::size_t ciphertext_length(UsmPrivProtocol protocol, std::size_t plaintext_length);

// Encrypts an encoded scoped PDU held in the first `plaintext_length` octets of `buffer`, whose
// size is ciphertext_length(protocol, plaintext_length): the padding is written into the rest.
// Boots and time are the authoritative engine's.
Result<void> encrypt_in_place(UsmPrivProtocol protocol, std::span<const std::uint8_t> key,
                              std::span<std::uint8_t> buffer, std::size_t plaintext_length,
                              std::uint32_t engine_boots, std::uint32_t engine_time,
                              const Salt& salt);

// Encrypts an encoded scoped PDU. Boots and time are the authoritative engine's.
Result<Bytes> encrypt(UsmPrivProtocol protocol, std::span<const std::uint8_t> key,
                      std::span<const std::uint8_t> plaintext, std::uint32_t engine_boots,
                      std::uint32_t engine_time, const Salt& salt);

// Decrypts a received scoped PDU into `plaintext`, which has the size of the ciphertext; CBC
// padding is left in place.
Result<void> decrypt_into(UsmPrivProtocol protocol, std::span<const std::uint8_t> key,
                          std::span<const std::uint8_t> ciphertext,
                          std::span<std::uint8_t> plaintext, std::uint32_t engine_boots,
                          std::uint32_t engine_time, std::span<const std::uint8_t> salt);
// The same into new octets.
Result<Bytes> decrypt(UsmPrivProtocol protocol, std::span<const std::uint8_t> key,
                      std::span<const std::uint8_t> ciphertext, std::uint32_t engine_boots,
                      std::uint32_t engine_time, std::span<const std::uint8_t> salt);

} // namespace quarvel::snmp::usm

#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "snmp/error.hpp"
#include "snmp/usm_protocols.hpp"
#include "snmp/value.hpp"

namespace quarvel::snmp::usm {

using Salt = std::array<std::uint8_t, 8>;

// The truncated HMAC of a whole message (its authentication field already zeroed).
Bytes authenticate(UsmAuthProtocol protocol, std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> message);

// The CBC IV: the 8-octet pre-IV XOR the 8-octet salt.
Result<std::array<std::uint8_t, 8>> xor_iv(std::span<const std::uint8_t> pre_iv,
                                           std::span<const std::uint8_t> salt);

// Encrypts an encoded scoped PDU. Boots and time are the authoritative engine's.
Result<Bytes> encrypt(UsmPrivProtocol protocol, std::span<const std::uint8_t> key,
                      std::span<const std::uint8_t> plaintext, std::uint32_t engine_boots,
                      std::uint32_t engine_time, const Salt& salt);

// Decrypts a received scoped PDU; CBC padding is left in place.
Result<Bytes> decrypt(UsmPrivProtocol protocol, std::span<const std::uint8_t> key,
                      std::span<const std::uint8_t> ciphertext, std::uint32_t engine_boots,
                      std::uint32_t engine_time, std::span<const std::uint8_t> salt);

} // namespace quarvel::snmp::usm

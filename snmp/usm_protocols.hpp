#pragma once

#include <cstddef>
#include <cstdint>

#include "snmp/error.hpp"

namespace quarvel::snmp {

// The security level of an SNMPv3 message or user.
class SecurityLevel {
public:
    enum Named : std::uint8_t { NoAuthNoPriv = 0, AuthNoPriv = 1, AuthPriv = 2 };

    constexpr SecurityLevel(Named named) : value_(named) {}
    // The level of msgFlags; only the two low bits count, privacy without authentication fails.
    static Result<SecurityLevel> from_flags(std::uint8_t flags);

    constexpr Named value() const { return value_; }
    // The msgFlags bits of the level (0x00, 0x01 or 0x03).
    constexpr std::uint8_t flag_bits() const {
        return value_ == AuthPriv ? 0x03 : value_ == AuthNoPriv ? 0x01 : 0x00;
    }
    friend constexpr bool operator==(SecurityLevel, SecurityLevel) = default;

private:
    Named value_;
};

// Authentication protocols. Wherever a protocol value outside the table shows up, it works as MD5.
enum class UsmAuthProtocol : std::uint8_t {
    HmacMd5 = 0,
    HmacSha1 = 1,
    HmacSha224 = 2,
    HmacSha256 = 3,
    HmacSha384 = 4,
    HmacSha512 = 5,
};

enum class UsmPrivProtocol : std::uint8_t {
    Des = 0,
    TripleDesEde = 1,
    Aes128 = 2,
    Aes192 = 3,
    Aes256 = 4,
};

// Digest length of the protocol's hash, which is also its localized key length.
std::size_t digest_length(UsmAuthProtocol protocol);
// Length of the truncated MAC carried in msgAuthenticationParameters.
std::size_t mac_length(UsmAuthProtocol protocol);
// Length of the localized privacy key.
std::size_t privacy_key_length(UsmPrivProtocol protocol);

} // namespace quarvel::snmp

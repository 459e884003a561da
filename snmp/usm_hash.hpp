#pragma once

#include <cstdint>
#include <span>

#include "snmp/secret.hpp"
#include "snmp/usm_protocols.hpp"

struct nettle_hash;

namespace quarvel::snmp::usm {

// The hash of one authentication protocol, fed in pieces. The context is wiped when released.
class Digest {
public:
    explicit Digest(UsmAuthProtocol protocol);
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    ~Digest();

    void update(std::span<const std::uint8_t> octets);
    // The digest (digest_length octets) of everything fed since construction.
    SecretBytes finish();

private:
    const nettle_hash* hash_;
    alignas(16) std::uint8_t context_[256];
};

// The digest of the octets with the protocol's hash.
SecretBytes hash_once(UsmAuthProtocol protocol, std::span<const std::uint8_t> octets);

// HMAC (RFC 2104) with the protocol's hash, fed in pieces. The contexts are wiped when released.
class Hmac {
public:
    Hmac(UsmAuthProtocol protocol, std::span<const std::uint8_t> key);
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;
    ~Hmac();

    void update(std::span<const std::uint8_t> octets);
    // The HMAC (digest_length octets) of everything fed since construction.
    SecretBytes finish();

private:
    const nettle_hash* hash_;
    alignas(16) std::uint8_t outer_[256];
    alignas(16) std::uint8_t inner_[256];
    alignas(16) std::uint8_t state_[256];
};

// HMAC (RFC 2104) with the protocol's hash, the full digest length.
SecretBytes hmac(UsmAuthProtocol protocol, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> message);

} // namespace quarvel::snmp::usm

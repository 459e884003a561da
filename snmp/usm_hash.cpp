/*
 * Wraps nettle's hash and HMAC interfaces behind the authentication protocol enum. nettle_hash_of
 * picks the nettle descriptor, and Digest and Hmac keep that descriptor next to raw context
 * buffers that nettle initializes and updates in place. Each object is fed with update and closed
 * with finish, and its destructor wipes the context buffers. hash_once and hmac are one-shot forms
 * built on the same classes.
 */
#include "snmp/usm_hash.hpp"

#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <nettle/nettle-meta.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

namespace quarvel::snmp::usm {

namespace {

// HmacMd5, and any value outside the listed cases, falls through to MD5.
const nettle_hash* nettle_hash_of(UsmAuthProtocol protocol) {
    switch (protocol) {
    case UsmAuthProtocol::HmacSha1:
        return &nettle_sha1;
    case UsmAuthProtocol::HmacSha224:
        return &nettle_sha224;
    case UsmAuthProtocol::HmacSha256:
        return &nettle_sha256;
    case UsmAuthProtocol::HmacSha384:
        return &nettle_sha384;
    case UsmAuthProtocol::HmacSha512:
        return &nettle_sha512;
    case UsmAuthProtocol::HmacMd5:
        break;
    }
    return &nettle_md5;
}

// Room for the largest context of the table (SHA-512's).
union HashContext {
    md5_ctx md5;
    sha1_ctx sha1;
    sha256_ctx sha256;
    sha512_ctx sha512;
};

} // namespace

// Digest and Hmac store each nettle context in a 256-octet buffer, so the largest context in the
// union must fit there.
static_assert(sizeof(HashContext) <= 256);

Digest::Digest(UsmAuthProtocol protocol) : hash_(nettle_hash_of(protocol)) {
    hash_->init(context_);
}

Digest::~Digest() {
    secure_wipe(context_, sizeof context_);
}

void Digest::update(std::span<const std::uint8_t> octets) {
    hash_->update(context_, octets.size(), octets.data());
}

SecretBytes Digest::finish() {
    // The output length comes from the descriptor: 16 octets for MD5, 20 for SHA-1, 64 for
    // SHA-512.
    auto out = SecretBytes::zeroed(hash_->digest_size);
    hash_->digest(context_, out.size(), out.bytes().data());
    return out;
}

SecretBytes hash_once(UsmAuthProtocol protocol, std::span<const std::uint8_t> octets) {
    Digest digest(protocol);
    digest.update(octets);
    return digest.finish();
}

Hmac::Hmac(UsmAuthProtocol protocol, std::span<const std::uint8_t> key)
    : hash_(nettle_hash_of(protocol)) {
    hmac_set_key(outer_, inner_, state_, hash_, key.size(), key.data());
}

Hmac::~Hmac() {
    secure_wipe(outer_, sizeof outer_);
    secure_wipe(inner_, sizeof inner_);
    secure_wipe(state_, sizeof state_);
}

void Hmac::update(std::span<const std::uint8_t> octets) {
    hmac_update(state_, hash_, octets.size(), octets.data());
}

SecretBytes Hmac::finish() {
    auto out = SecretBytes::zeroed(hash_->digest_size);
    hmac_digest(outer_, inner_, state_, hash_, out.size(), out.bytes().data());
    return out;
}

SecretBytes hmac(UsmAuthProtocol protocol, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> message) {
    Hmac mac(protocol, key);
    mac.update(message);
    return mac.finish();
}

} // namespace quarvel::snmp::usm

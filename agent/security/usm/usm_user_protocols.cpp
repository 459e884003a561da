/*
 * Maps a user's key material to usmUserAuthProtocol and usmUserPrivProtocol OIDs, and recognizes
 * those OIDs in a SET. Each OID is a fixed prefix plus one arc taken from a table, whose first
 * entry is the no-protocol arc.
 */
#include "agent/security/usm/usm_user_protocols.hpp"

#include <algorithm>
#include <array>

namespace quarvel::agent::usm {
namespace {

// usmNoAuthProtocol (1), then MD5, SHA-1, SHA-224, SHA-256, SHA-384, SHA-512 in the order of
// UsmAuthProtocol.
constexpr std::array<std::uint32_t, 7> auth_arcs{1, 2, 3, 4, 5, 6, 7};
// usmNoPrivProtocol (1), then DES, 3DES-EDE, AES-128, AES-192, AES-256 in the order of
// UsmPrivProtocol.
constexpr std::array<std::uint32_t, 6> priv_arcs{1, 2, 3, 4, 20, 21};

snmp::Oid auth_oid(std::uint32_t arc) {
    return snmp::Oid{1, 3, 6, 1, 6, 3, 10, 1, 1, arc};
}

snmp::Oid priv_oid(std::uint32_t arc) {
    return snmp::Oid{1, 3, 6, 1, 6, 3, 10, 1, 2, arc};
}

} // namespace

snmp::Oid no_auth_protocol_oid() {
    return auth_oid(auth_arcs[0]);
}

snmp::Oid no_priv_protocol_oid() {
    return priv_oid(priv_arcs[0]);
}

snmp::Oid auth_protocol_oid(const snmp::AgentUsmSecurityMaterial& material) {
    if (!material.keys) {
        return no_auth_protocol_oid();
    }
    // Entry 0 holds the no-auth arc, so the enum value is shifted by one; for example, value 3
    // reads entry 4, the arc 5.
    return auth_oid(auth_arcs[static_cast<std::size_t>(material.keys->auth_protocol) + 1]);
}

snmp::Oid priv_protocol_oid(const snmp::AgentUsmSecurityMaterial& material) {
    if (!material.keys || !material.keys->priv_protocol) {
        return no_priv_protocol_oid();
    }
    // Same shift for privacy: value 3 reads entry 4, the arc 20, because these arcs are not
    // contiguous.
    return priv_oid(priv_arcs[static_cast<std::size_t>(*material.keys->priv_protocol) + 1]);
}

bool is_auth_protocol_oid(const snmp::Oid& oid) {
    // Compares against every fully built OID, so an OID with extra or missing arcs never matches.
    return std::ranges::any_of(auth_arcs, [&](std::uint32_t arc) { return oid == auth_oid(arc); });
}

bool is_priv_protocol_oid(const snmp::Oid& oid) {
    return std::ranges::any_of(priv_arcs, [&](std::uint32_t arc) { return oid == priv_oid(arc); });
}

} // namespace quarvel::agent::usm

/*
 * Maps message flags and protocol enums to security levels and octet lengths through small fixed
 * tables indexed by the enum value. The authentication tables go through auth_index, so an
 * out-of-range protocol reads the MD5 entry, while privacy_key_length returns 0 for an
 * out-of-range protocol instead.
 */
#include "snmp/usm_protocols.hpp"

#include <array>

namespace quarvel::snmp {

namespace {

// Index into the authentication tables; values outside the table work as MD5.
std::size_t auth_index(UsmAuthProtocol protocol) {
    const auto index = static_cast<std::size_t>(protocol);
    return index <= static_cast<std::size_t>(UsmAuthProtocol::HmacSha512) ? index : 0;
}

} // namespace

Result<SecurityLevel> SecurityLevel::from_flags(std::uint8_t flags) {
    // Only the auth bit (0x01) and the priv bit (0x02) count, so flags 0x07 decode as AuthPriv and
    // 0x02 on its own is an error.
    switch (flags & 0x03) {
    case 0x00:
        return SecurityLevel::NoAuthNoPriv;
    case 0x01:
        return SecurityLevel::AuthNoPriv;
    case 0x03:
        return SecurityLevel::AuthPriv;
    default:
        return std::unexpected(Error::ber_decode("privacy requires authentication"));
    }
}

std::size_t digest_length(UsmAuthProtocol protocol) {
    static constexpr std::array<std::size_t, 6> lengths = {16, 20, 28, 32, 48, 64};
    return lengths[auth_index(protocol)];
}

std::size_t mac_length(UsmAuthProtocol protocol) {
    static constexpr std::array<std::size_t, 6> lengths = {12, 12, 16, 24, 32, 48};
    return lengths[auth_index(protocol)];
}

std::size_t privacy_key_length(UsmPrivProtocol protocol) {
    static constexpr std::array<std::size_t, 5> lengths = {16, 32, 16, 24, 32};
    const auto index = static_cast<std::size_t>(protocol);
    return index < lengths.size() ? lengths[index] : 0;
}

} // namespace quarvel::snmp

#pragma once

// The protocol OIDs of usmUserAuthProtocol and usmUserPrivProtocol (RFC 3414, RFC 3826 and the
// SHA-2 and AES extensions), read and accepted in SET.

#include <optional>

#include "snmp/oid.hpp"
#include "snmp/usm_material.hpp"

namespace quarvel::agent::usm {

// usmNoAuthProtocol for a user without keys.
snmp::Oid auth_protocol_oid(const snmp::AgentUsmSecurityMaterial& material);
// usmNoPrivProtocol for a user without keys or without privacy.
snmp::Oid priv_protocol_oid(const snmp::AgentUsmSecurityMaterial& material);

snmp::Oid no_auth_protocol_oid();
snmp::Oid no_priv_protocol_oid();

// Whether `oid` is one of the seven authentication or six privacy protocol OIDs, none included.
bool is_auth_protocol_oid(const snmp::Oid& oid);
bool is_priv_protocol_oid(const snmp::Oid& oid);

} // namespace quarvel::agent::usm

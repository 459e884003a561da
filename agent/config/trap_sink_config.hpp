#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "agent/config/xml.hpp"
#include "agent/core/error.hpp"
#include "snmp/pdu.hpp"
#include "snmp/secret.hpp"
#include "snmp/usm_notification.hpp"

// The notification targets of the configuration file: `trapSink` (SNMPv1/v2c community targets)
// and `snmpV3TrapSink` (USM targets). They are read and validated only; nothing sends to them.
namespace quarvel::agent::config {

struct CommunityTrapSinkConfig {
    // The trimmed host name as written.
    std::string host;
    snmp::SecretBytes community;
    std::uint16_t port = 162;
    // V1 or V2c.
    snmp::SnmpVersion version = snmp::SnmpVersion::V1;
    bool is_inform = false;
    bool enabled = true;
};

struct SnmpV3TrapSinkConfig {
    std::string host;
    snmp::UsmNotificationCredentials credentials;
    std::uint16_t port = 162;
    bool is_inform = false;
    bool enabled = true;
};

using TrapSinkConfig = std::variant<CommunityTrapSinkConfig, SnmpV3TrapSinkConfig>;

// Every `trapSink` and `snmpV3TrapSink` child of the root, in document order. Two targets with
// the same destination and security identity are refused. Errors of the credential constructors
// come back as the protocol-library kind.
Result<std::vector<TrapSinkConfig>> parse_trap_sinks(const XmlElement& root);

} // namespace quarvel::agent::config

#pragma once

#include <cstdint>
#include <string>

#include "agent/config/xml.hpp"
#include "agent/core/error.hpp"
#include "snmp/oid.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent::config {

// The MIB-II system group values.
struct SystemGroupConfig {
    std::string sysDescr;
    snmp::Oid sysObjectID;
    std::string sysContact;
    std::string sysName;
    std::string sysLocation;
    std::int32_t sysServices = 72;

    // A deep field-by-field copy.
    SystemGroupConfig clone() const { return *this; }

    friend bool operator==(const SystemGroupConfig&, const SystemGroupConfig&) = default;
};

// Reads the system.* attributes of `properties` in their fixed order with their defaults.
Result<SystemGroupConfig> parse_system_group(const XmlElement& properties);

// The local engine ID made from the final sysName: 80 00 E5 5A 05 and the first twelve octets of
// the SHA-256 digest of the name.
snmp::Bytes generated_engine_id(std::string_view sys_name);

} // namespace quarvel::agent::config

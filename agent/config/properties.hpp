#pragma once

#include "agent/config/agent_config.hpp"
#include "agent/config/xml.hpp"

// The scalar settings of the `properties` element, read in their fixed order into the record.
namespace quarvel::agent::config {

// version, port, ipAddress, maxPacketSize, maxConcurrentRequests, then the two community lists.
Result<void> read_listener(const XmlElement& properties, AgentConfig& config);

// The system group, then the switches, intervals and extension limits.
Result<void> read_system_and_services(const XmlElement& properties, AgentConfig& config);

// informTimeout and informRetries, from `properties` when the attribute is there, else from the
// root element, else the defaults. A blank value is an error, not the default.
Result<void> read_inform_settings(const XmlElement& root, const XmlElement& properties,
                                  AgentConfig& config);

// The five registry limits.
Result<void> read_registry_limits(const XmlElement& properties, AgentConfig& config);

} // namespace quarvel::agent::config

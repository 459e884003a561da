#pragma once

#include "agent/config/agent_config.hpp"
#include "agent/config/xml.hpp"

namespace quarvel::agent::config {

// Reads the views, the groups, the users, the managed VACM rows (merged with the users' mappings,
// checked against the views, appended to the groups' access rows) and checks the row keys.
Result<void> read_access_control(const XmlElement& root, AgentConfig& config);

} // namespace quarvel::agent::config

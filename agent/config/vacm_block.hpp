#pragma once

#include <string>
#include <vector>

#include "agent/config/config_file.hpp"
#include "agent/config/managed_block.hpp"
#include "agent/config/vacm_config.hpp"
#include "agent/config/xml.hpp"
#include "agent/core/error.hpp"

namespace quarvel::agent::config {

// The managed VACM block: the VACM rows created over SNMP. The loader reads it at start-up and the
// VACM store writes it at every committed change, both through this one type.
struct VacmBlock {
    std::vector<VacmSecurityToGroupConfig> security_to_group;
    std::vector<VacmAccessConfig> access;
    std::vector<VacmViewConfig> views;

    // Reads the `vacmSecurityToGroup`, `vacmViewTreeFamily` and `vacmAccess` children of the root,
    // in that order, into the rows of the ordinary elements: mappings merge as
    // merge_managed_mappings does, view families append as append_managed_views does, access rows
    // append. The first refusal ends the reading.
    static Result<void> read(const XmlElement& root,
                             std::vector<VacmSecurityToGroupConfig>& security_to_group,
                             std::vector<VacmViewConfig>& views,
                             std::vector<VacmAccessConfig>& access);

    // One line per row, mappings, access rows, then view families, each list in its order,
    // between the markers; empty when there is no row.
    std::string text() const;

    // Replaces the block in `file` by text() and drops the group attributes of the managed USM
    // users, whose mappings this block holds.
    Result<void> write(AgentConfigFile& file) const;

    friend bool operator==(const VacmBlock&, const VacmBlock&) = default;
};

} // namespace quarvel::agent::config

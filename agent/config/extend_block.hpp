#pragma once

#include <string>
#include <vector>

#include "agent/config/config_file.hpp"
#include "agent/config/extend_config.hpp"
#include "agent/core/error.hpp"

namespace quarvel::agent::config {

// The managed extensions block: the nonVolatile extension rows created over SNMP, read back as
// `managedExtend` elements at the next start. The extension store writes it at every committed
// change through this one type.
struct ExtendBlock {
    // Texts already valid UTF-8; written in the order given.
    std::vector<PersistedExtendEntry> rows;

    // The markers at the start of their lines, one `managedExtend` line per row indented by two
    // blanks, no comment line; empty when there is no row.
    std::string text() const;

    // Replaces the block in `file` by text().
    Result<void> write(AgentConfigFile& file) const;
};

} // namespace quarvel::agent::config

#pragma once

#include <string>
#include <string_view>

#include "agent/config/managed_block.hpp"

namespace quarvel::agent::config {

// The markers of the blocks, as configuration files spell them.
inline const std::string usm_begin = "<!-- BEGIN QUARVEL MANAGED USM USERS -->";
inline const std::string usm_end = "<!-- END QUARVEL MANAGED USM USERS -->";
inline const std::string vacm_begin = "<!-- BEGIN QUARVEL MANAGED VACM -->";
inline const std::string vacm_end = "<!-- END QUARVEL MANAGED VACM -->";
inline const std::string extensions_begin = "<!-- BEGIN QUARVEL MANAGED EXTENSIONS -->";
inline const std::string extensions_end = "<!-- END QUARVEL MANAGED EXTENSIONS -->";

// The rows between the markers of their managed block, where the loader accepts managed rows, on
// lines of their own, which no other element may share.
inline std::string in_block(const ManagedBlockMarkers& block, std::string_view rows) {
    return "\n" + std::string(block.begin) + std::string(rows) + std::string(block.end) + "\n";
}

} // namespace quarvel::agent::config

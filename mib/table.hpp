#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mib/error.hpp"
#include "mib/registry.hpp"

namespace quarvel::mib {

// The node structure of one conceptual table.
struct MibTable {
    MibNodeRef table;
    MibNodeRef entry;
    // The entry's INDEX; for an entry with AUGMENTS, the INDEX of the augmented entry.
    std::vector<Index> index;
    std::optional<std::string> augments;
    std::vector<MibNodeRef> columns; // the entry's OBJECT-TYPE children in OID order
};

// The table named `name` ("IF-MIB::ifXTable" or a plain name). A name that is unknown, no
// table, or a table without an entry gives MibError::SymbolNotFound; a plain name defined in
// several modules gives MibError::AmbiguousSymbol.
MibResult<MibTable> find_table(const MibRegistry& registry, std::string_view name);

} // namespace quarvel::mib

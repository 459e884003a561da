#pragma once

#include <memory>
#include <vector>

#include "agent/framework/registry/tests/fake_provider.hpp"
#include "agent/framework/table/snapshot_table.hpp"
#include "snmp/oid.hpp"

namespace quarvel::agent::testing {

// The syntax of the sample Integer32 objects.
inline const std::shared_ptr<const mib::Syntax> integer =
    make_syntax(mib::BaseSyntax::Integer, "Integer32");

// The subtree the sample tables lay out their objects under, and the scalar that opens it.
inline const snmp::Oid table_base{1, 3, 6, 1, 4, 1, 99, 1};
inline const snmp::Oid table_counter = table_base.appended(1);

// A writable sample scalar beside that subtree.
inline const snmp::Oid knob{1, 3, 6, 1, 4, 1, 99, 2};

// The instance OIDs of `table`, in order.
inline std::vector<snmp::Oid> oids_of(const SnapshotTable& table) {
    return {table.oids().begin(), table.oids().end()};
}

} // namespace quarvel::agent::testing

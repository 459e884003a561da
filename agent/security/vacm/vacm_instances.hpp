#pragma once

// The instances of the VACM tables: every column value of every row as a snapshot table, and the
// decoding of an instance OID back into its column and row key.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/table/snapshot_table.hpp"
#include "agent/security/vacm/vacm_schemas.hpp"
#include "agent/security/vacm/vacm_state.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent::vacm {

// vacmViewSpinLock.0 and every readable column of every row of `state`; a mapping without a
// group name has no vacmGroupName instance.
ManagedResult<SnapshotTable> build_instances(const VacmSchemas& schemas, const VacmState& state);

template <typename Key>
struct DecodedInstance {
    std::uint32_t column = 0;
    Key key;
};

// The first readable column that is a proper prefix of `oid` decides; the rest must be exactly
// one valid index of the table. Nothing otherwise.
std::optional<DecodedInstance<SecurityToGroupKey>>
decode_security_to_group(std::span<const table::TableColumn> readable, const snmp::Oid& oid);
std::optional<DecodedInstance<AccessKey>>
decode_access(std::span<const table::TableColumn> readable, const snmp::Oid& oid);
std::optional<DecodedInstance<ViewFamilyKey>>
decode_view_tree_family(std::span<const table::TableColumn> readable, const snmp::Oid& oid);

// ceil(n / 8) octets, most significant bit first, bits past the last flag set.
snmp::Bytes mask_octets(const std::vector<bool>& mask);
// Eight flags per octet, most significant bit first.
std::vector<bool> mask_flags(const snmp::Bytes& octets);

} // namespace quarvel::agent::vacm

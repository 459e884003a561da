#pragma once

// A SET of the VACM tables: validated against a private copy of the store's state, installed by
// commit only when no other change came in between, and undone by putting the previous state
// back. Prepare, commit and undo run under the registry's SET mutex.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "agent/framework/registry/provider.hpp"
#include "agent/framework/rows/prepared_state_set.hpp"
#include "agent/security/vacm/vacm_schemas.hpp"
#include "agent/security/vacm/vacm_store.hpp"

namespace quarvel::agent::vacm {

// The order bindings are applied in: 0 the spin lock, 1 ordinary columns, 2 StorageType,
// 3 RowStatus, 4 other columns of a decodable row, 5 anything else.
int assignment_priority(const VacmSchemas& schemas, const snmp::Oid& oid);

using PreparedVacmSet = PreparedStateSet<VacmStore, VacmState>;

// Applies the bindings, ordered by priority, to a copy of the store's state; every refusal is a
// SetFailed naming the binding's 1-based position in `bindings`. Nothing shared changes.
ManagedResult<std::unique_ptr<PreparedVacmSet>>
prepare_vacm_set(const VacmSchemas& schemas, std::shared_ptr<VacmStore> store,
                 std::span<const snmp::VarBind> bindings);

} // namespace quarvel::agent::vacm

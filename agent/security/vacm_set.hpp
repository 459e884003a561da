#pragma once

// A SET of the VACM tables: validated against a private copy of the store's state, installed by
// commit only when no other change came in between, and undone by putting the previous state
// back. Prepare, commit and undo run under the registry's SET mutex.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "agent/framework/provider.hpp"
#include "agent/security/vacm_schemas.hpp"
#include "agent/security/vacm_store.hpp"

namespace quarvel::agent::vacm {

// What a SET asks of one row it names.
struct PendingVacmRow {
    // The last RowStatus binding for the row.
    std::optional<std::int32_t> requested_status;
    // 1-based position of the first binding processed for the row.
    std::uint32_t position = 0;
    // Whether the row was in the store when the SET was prepared.
    bool existed = false;
};

// The order bindings are applied in: 0 the spin lock, 1 ordinary columns, 2 StorageType,
// 3 RowStatus, 4 other columns of a decodable row, 5 anything else.
int assignment_priority(const VacmSchemas& schemas, const snmp::Oid& oid);

class PreparedVacmSet final : public PreparedSet {
public:
    // `next` holds the maps and spin lock the SET leaves; its version is not used.
    PreparedVacmSet(std::shared_ptr<VacmStore> store, VacmState previous, VacmState next)
        : store_(std::move(store)), previous_(std::move(previous)), next_(std::move(next)) {}

    // Installs the new state with the base version plus 1, refreshes the registry's instances
    // and rewrites the managed block; any failure puts the previous state back.
    ManagedResult<void> commit() override;
    // Rewrites the block from the previous state, then installs it and refreshes.
    ManagedResult<void> undo() override;

private:
    std::shared_ptr<VacmStore> store_;
    VacmState previous_;
    VacmState next_;
    bool committed_ = false;
};

// Applies the bindings, ordered by priority, to a copy of the store's state; every refusal is a
// SetFailed naming the binding's 1-based position in `bindings`. Nothing shared changes.
ManagedResult<std::unique_ptr<PreparedVacmSet>>
prepare_vacm_set(const VacmSchemas& schemas, std::shared_ptr<VacmStore> store,
                 std::span<const snmp::VarBind> bindings);

} // namespace quarvel::agent::vacm

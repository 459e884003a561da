#pragma once

// The RowStatus rules the writable tables share: what one SET asks of each row it names, and how
// a row's status settles once every column binding of the SET has been applied. The tables differ
// only in the parameters of `RowRules`.

#include <cstdint>
#include <optional>

#include "agent/core/managed_object_error.hpp"
#include "agent/core/row_values.hpp"
#include "support/expected.hpp"

namespace quarvel::agent {

// What a SET asks of one row it names.
struct PendingRow {
    // The status the SET requests: its last RowStatus binding for the row, or destroy where the
    // table lets destroy outrank the bindings after it.
    std::optional<RowStatus> requested_status;
    // 1-based position the row's refusals name: the first binding processed for the row, or the
    // binding of the status requested where the table says so.
    std::uint32_t position = 0;
    // Whether the row was in the table when the SET was prepared.
    bool existed = false;
};

// The refusal texts of one table (a null text allows what it would refuse) and how its statuses
// settle.
struct RowRules {
    // A new row named without createAndGo or createAndWait (noCreation); null where the table
    // checks creation when it adds the row.
    const char* new_row;
    // Activating a row that lacks a value it needs (inconsistentValue).
    const char* not_ready;
    // createAndGo or createAndWait naming a row that exists (inconsistentValue).
    const char* create_on_existing = nullptr;
    // destroy naming a permanent row (inconsistentValue).
    const char* permanent_destroy = nullptr;
    // Whether a notReady row named without a status request turns notInService once ready;
    // otherwise such a row keeps its status.
    bool unrequested_settles = true;
    // Whether notInService leaves a row that is not ready notReady (as createAndWait does);
    // otherwise notInService is taken whatever the row holds.
    bool not_in_service_needs_ready = false;
};

// Whether `requested` may create a row: createAndGo or createAndWait.
constexpr bool creates_row(std::optional<RowStatus> requested) {
    return requested == RowStatus::create_and_go || requested == RowStatus::create_and_wait;
}

// The RowStatus a SET's wire integer may request: active, notInService, createAndGo,
// createAndWait or destroy; nothing for notReady and numbers outside the type (wrongValue).
std::optional<RowStatus> requested_status_from(std::int32_t value);

// Settles `status` of a row that stays: `ready` says whether the row has every value it needs,
// `record` what the SET asked. A refusal is a SetFailed at the record's position.
ManagedResult<void> settle_status(RowStatus& status, bool ready, const PendingRow& record,
                                  const RowRules& rules);

// Settles every row of `pending` (pairs of row key and PendingRow) in `rows` (a map by row key
// whose rows have `status` and `storage_type`): a new row needs a create status, destroy removes
// the row, every other row's status settles by `ready(row)`.
template <typename Rows, typename Pending, typename Ready>
ManagedResult<void> settle_rows(Rows& rows, const Pending& pending, const RowRules& rules,
                                Ready&& ready) {
    for (const auto& [key, record] : pending) {
        const auto requested = record.requested_status;
        const bool destroy = requested == RowStatus::destroy;
        if (!record.existed && !destroy && rules.new_row != nullptr && !creates_row(requested)) {
            return std::unexpected(ManagedObjectError::set_failed(
                rules.new_row, snmp::ErrorStatus::NoCreation, record.position));
        }
        const auto found = rows.find(key);
        if (found == rows.end()) {
            continue;
        }
        if (!destroy) {
            QUARVEL_TRY(settle_status(found->second.status, ready(found->second), record, rules));
            continue;
        }
        if (record.existed && rules.permanent_destroy != nullptr &&
            found->second.storage_type == StorageType::permanent) {
            return std::unexpected(ManagedObjectError::set_failed(
                rules.permanent_destroy, snmp::ErrorStatus::InconsistentValue, record.position));
        }
        rows.erase(found);
    }
    return {};
}

} // namespace quarvel::agent

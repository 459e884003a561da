// Preparing a usmUserTable SET: the bindings applied in priority order to a private copy of the
// users, then the requested row statuses; nothing shared changes until commit.

#include <algorithm>
#include <limits>
#include <numeric>

#include "agent/config/managed_block.hpp"
#include "agent/core/row_values.hpp"
#include "agent/security/usm/usm_user_columns.hpp"
#include "agent/security/usm/usm_user_set.hpp"
#include "agent/security/usm/usm_user_table.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::usm {
namespace {

using snmp::ErrorStatus;

// True only for a usmUserStatus binding whose Integer maps to destroy; a wrong type or any other
// value goes on to normal column handling.
bool is_destroy(const ColumnBinding& binding) {
    const auto* number = binding.value.get_if<snmp::value::Integer>();
    return binding.column == column::status && number != nullptr &&
           row_status_from(number->value) == RowStatus::destroy;
}

// A user named in a SET before it exists: no keys, no access, volatile, notReady.
ManagedResult<UsmRow> new_row(const std::string& name, std::span<const std::uint8_t> engine_id,
                              std::uint32_t position) {
    // A failure here rejects the whole SET with wrongValue at this binding's position.
    if (!config::check_xml_characters(name)) {
        return std::unexpected(set_error(ErrorStatus::WrongValue, position,
                                         "user name holds characters the configuration file "
                                         "cannot hold"));
    }
    auto material =
        snmp::AgentUsmSecurityMaterial::from_credentials(snmp::UsmCredentials(name), engine_id);
    if (!material) {
        return std::unexpected(
            set_error(ErrorStatus::ResourceUnavailable, position, "cannot initialize row"));
    }
    UsmRow row;
    row.name = name;
    row.security = std::move(*material);
    row.storage_type = StorageType::volatile_storage;
    row.status = RowStatus::not_ready;
    return row;
}

// Checks the spin-lock binding against the value seen at prepare and returns the next value,
// wrapping from the Integer32 maximum to 0; for example, current 41 gives 42.
ManagedResult<std::int32_t> advance_spin_lock(const snmp::Value& value, std::int32_t current,
                                              bool& seen, std::uint32_t position) {
    const auto* number = value.get_if<snmp::value::Integer>();
    if (number == nullptr) {
        return std::unexpected(
            set_error(ErrorStatus::WrongType, position, "spin lock requires Integer32"));
    }
    // `seen` makes a second spin-lock binding in the same SET fail with inconsistentValue, even
    // when it carries the same value.
    if (seen || number->value != current) {
        return std::unexpected(
            set_error(ErrorStatus::InconsistentValue, position, "spin lock changed"));
    }
    seen = true;
    return current == std::numeric_limits<std::int32_t>::max() ? 0 : current + 1;
}

} // namespace

ManagedResult<std::unique_ptr<PreparedSet>>
UsmUserTableProvider::prepare_set(const RequestContext& context,
                                  std::span<const snmp::VarBind> bindings) const {
    auto previous = store_->snapshot();
    if (!previous) {
        return std::unexpected(ManagedObjectError::operation_failed());
    }
    UsmUserState updated{.users = previous->users, .spin_lock = previous->spin_lock};
    PendingUsmRows pending;
    bool spin_lock_seen = false;
    const SetScope scope{*store_, context, columns_.front()};

    // Sorts indexes rather than bindings, so each binding keeps its request position for errors.
    // The stable sort keeps request order among equal priorities; for example, two key changes are
    // applied in the order sent.
    std::vector<std::size_t> order(bindings.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, {},
                             [&](std::size_t i) { return assignment_priority(bindings[i].name); });
    for (const auto i : order) {
        // Positions are 1-based: the third binding in the request reports position 3, whatever its
        // place in the sorted order.
        const auto position = static_cast<std::uint32_t>(i + 1);
        const auto& binding = bindings[i];
        // The binding is compared with the snapshot's spin lock, not with anything set earlier in
        // this SET.
        if (binding.name == spin_lock_oid_) {
            QUARVEL_TRY_ASSIGN(
                updated.spin_lock,
                advance_spin_lock(binding.value, previous->spin_lock, spin_lock_seen, position));
            continue;
        }
        const auto instance = decode_instance(binding.name);
        // Instances of another engine id, of a non-readable column, or with names outside 1 to 32
        // UTF-8 octets all fail with noCreation.
        if (!instance) {
            return std::unexpected(
                set_error(ErrorStatus::NoCreation, position, "invalid USM row instance"));
        }
        const auto& name = instance->user_name;
        // One pending entry per user name. Only the first binding for a user records its position
        // and whether the user existed before the SET.
        auto [entry, added] = pending.try_emplace(name);
        auto& row = entry->second;
        if (added) {
            row.position = position;
            row.existed = previous->users.contains(name);
        }
        const ColumnBinding column_binding{instance->column, binding.value, position};
        // Destroying a user absent from the copy only records the request and creates nothing. Any
        // other column first adds a new notReady row to the copy.
        if (!updated.users.contains(name)) {
            if (is_destroy(column_binding)) {
                row.requested_status = RowStatus::destroy;
                continue;
            }
            QUARVEL_TRY_ASSIGN(auto created, new_row(name, store_->engine_id(), position));
            updated.users.emplace(name, std::move(created));
        }
        // `row` is the pending entry, so whatever apply_column records there is seen later when
        // statuses are settled.
        QUARVEL_TRY(apply_column(scope, updated.users, name, row, column_binding));
    }
    // Runs once after every binding, so readiness and requested statuses are judged on the fully
    // updated rows.
    QUARVEL_TRY(apply_pending_statuses(updated.users, pending));
    return std::make_unique<PreparedUsmSet>(store_, std::move(*previous), std::move(updated));
}

} // namespace quarvel::agent::usm

#include "agent/core/row_values.hpp"
#include "agent/security/usm/usm_user_columns.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::usm {
namespace {

using snmp::ErrorStatus;

// Cloning sets all three flags, so a row is ready once cloned or configured.
bool ready(const UsmRow& row) {
    const auto& keys = row.security.keys;
    return row.cloned &&
           (!keys || (row.auth_key_ready && (!keys->priv_protocol || row.priv_key_ready)));
}

ManagedResult<void> not_ready(const PendingUsmRow& pending) {
    return std::unexpected(
        set_error(ErrorStatus::InconsistentValue, pending.position, "row is not ready"));
}

ManagedResult<void> apply_status(UsmUsers& users, UsmUsers::iterator found,
                                 const PendingUsmRow& pending) {
    auto& row = found->second;
    const bool is_ready = ready(row);
    if (!pending.requested_status) {
        if (is_ready && row.status == row_status::not_ready) {
            row.status = row_status::not_in_service;
        }
        return {};
    }
    switch (*pending.requested_status) {
    case row_status::active:
    case row_status::create_and_go:
        if (!is_ready) {
            return not_ready(pending);
        }
        row.status = row_status::active;
        return {};
    case row_status::create_and_wait:
        row.status = is_ready ? row_status::not_in_service : row_status::not_ready;
        return {};
    case row_status::destroy:
        users.erase(found);
        return {};
    default:
        row.status = row_status::not_in_service;
        return {};
    }
}

} // namespace

ManagedResult<void> apply_pending_statuses(UsmUsers& users, const PendingUsmRows& pending) {
    for (const auto& [name, row] : pending) {
        const auto requested = row.requested_status;
        if (!row.existed) {
            if (requested == row_status::destroy) {
                users.erase(name);
                continue;
            }
            if (requested != row_status::create_and_go &&
                requested != row_status::create_and_wait) {
                return std::unexpected(set_error(ErrorStatus::NoCreation, row.position,
                                                 "new row requires createAndGo or createAndWait"));
            }
        }
        const auto found = users.find(name);
        if (found == users.end()) {
            continue;
        }
        if (requested == row_status::destroy &&
            found->second.storage_type == storage_type::permanent) {
            return std::unexpected(
                set_error(ErrorStatus::InconsistentValue, row.position,
                          "permanent configured rows cannot be destroyed through usmUserTable"));
        }
        QUARVEL_TRY(apply_status(users, found, row));
    }
    return {};
}

} // namespace quarvel::agent::usm

/*
 * Settles a row's integer RowStatus after a SET. With no status requested, a notReady row that has
 * become ready turns notInService. active and createAndGo need the row ready, and a create status
 * on an existing row is refused when the table gives text for it. notInService sets notInService
 * whatever the row holds.
 */
#include "agent/framework/row_status.hpp"

namespace quarvel::agent {
namespace {

// Every refusal is inconsistentValue at the binding position the record names.
std::unexpected<ManagedObjectError> inconsistent(const char* text, const PendingRow& record) {
    return std::unexpected(ManagedObjectError::set_failed(
        text, snmp::ErrorStatus::InconsistentValue, record.position));
}

} // namespace

ManagedResult<void> settle_status(std::int32_t& status, bool ready, const PendingRow& record,
                                  const RowRules& rules) {
    // A null create_on_existing text lets a create status re-settle an existing row.
    const bool refuse_create = record.existed && rules.create_on_existing != nullptr;
    if (!record.requested_status) {
        if (status == row_status::not_ready && ready) {
            status = row_status::not_in_service;
        }
        return {};
    }
    switch (*record.requested_status) {
    case row_status::active:
        if (!ready) {
            return inconsistent(rules.not_ready, record);
        }
        status = row_status::active;
        return {};
    case row_status::create_and_go:
        if (!ready) {
            return inconsistent(rules.not_ready, record);
        }
        if (refuse_create) {
            return inconsistent(rules.create_on_existing, record);
        }
        status = row_status::active;
        return {};
    case row_status::create_and_wait:
        if (refuse_create) {
            return inconsistent(rules.create_on_existing, record);
        }
        // E.g. createAndWait on a row still missing a value leaves it notReady; a later
        // status-less SET that completes it turns it notInService.
        status = ready ? row_status::not_in_service : row_status::not_ready;
        return {};
    default: // notInService; destroy never reaches here
        status = row_status::not_in_service;
        return {};
    }
}

} // namespace quarvel::agent

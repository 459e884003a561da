/*
 * Settles the RowStatus enum by the same rules as the integer version, with two switches from
 * RowRules. unrequested_settles can stop a status-less notReady row from turning notInService.
 * not_in_service_needs_ready keeps a not-ready row notReady when notInService is asked.
 */
#include "agent/framework/rows/row_status.hpp"

namespace quarvel::agent {
namespace {

std::unexpected<ManagedObjectError> inconsistent(const char* text, const PendingRow& record) {
    return std::unexpected(ManagedObjectError::set_failed(
        text, snmp::ErrorStatus::InconsistentValue, record.position));
}

} // namespace

// Filters notReady out of what row_status_from yields; anything else it yields is returned as is.
std::optional<RowStatus> requested_status_from(std::int32_t value) {
    const auto status = row_status_from(value);
    if (status == RowStatus::not_ready) {
        return std::nullopt;
    }
    return status;
}

ManagedResult<void> settle_status(RowStatus& status, bool ready, const PendingRow& record,
                                  const RowRules& rules) {
    // Existing rows are refused a create status only when the table supplies the text.
    const bool refuse_create = record.existed && rules.create_on_existing != nullptr;
    if (!record.requested_status) {
        if (rules.unrequested_settles && status == RowStatus::not_ready && ready) {
            status = RowStatus::not_in_service;
        }
        return {};
    }
    switch (*record.requested_status) {
    case RowStatus::active:
        if (!ready) {
            return inconsistent(rules.not_ready, record);
        }
        status = RowStatus::active;
        return {};
    case RowStatus::create_and_go:
        // Readiness is checked first, so a not-ready existing row named with createAndGo reports
        // the not_ready text.
        if (!ready) {
            return inconsistent(rules.not_ready, record);
        }
        if (refuse_create) {
            return inconsistent(rules.create_on_existing, record);
        }
        status = RowStatus::active;
        return {};
    case RowStatus::create_and_wait:
        if (refuse_create) {
            return inconsistent(rules.create_on_existing, record);
        }
        status = ready ? RowStatus::not_in_service : RowStatus::not_ready;
        return {};
    default: // notInService; destroy never reaches here
        // E.g. with not_in_service_needs_ready set, notInService on a row lacking a value gives
        // notReady; with it clear, notInService.
        status = ready || !rules.not_in_service_needs_ready ? RowStatus::not_in_service
                                                            : RowStatus::not_ready;
        return {};
    }
}

} // namespace quarvel::agent

#include "agent/security/usm/usm_user_columns.hpp"

namespace quarvel::agent::usm {
namespace {

constexpr RowRules usm_rules{
    .new_row = "new row requires createAndGo or createAndWait",
    .not_ready = "row is not ready",
    .permanent_destroy = "permanent configured rows cannot be destroyed through usmUserTable",
};

// Cloning sets all three flags, so a row is ready once cloned or configured.
bool ready(const UsmRow& row) {
    const auto& keys = row.security.keys;
    return row.cloned &&
           (!keys || (row.auth_key_ready && (!keys->priv_protocol || row.priv_key_ready)));
}

} // namespace

ManagedResult<void> apply_pending_statuses(UsmUsers& users, const PendingUsmRows& pending) {
    return settle_rows(users, pending, usm_rules, [](const UsmRow& row) { return ready(row); });
}

} // namespace quarvel::agent::usm

/*
 * Keeps the served table in a Publisher and sends each new table through the registration slot
 * first, so the Publisher only ever holds what the slot handed back, and a refused table leaves it
 * as it was.
 */
#include "agent/framework/refresh/refreshed_table.hpp"

#include "support/expected.hpp"

namespace quarvel::agent {

RefreshedTable::RefreshedTable(SnapshotTable initial) : table_(std::move(initial)) {}

void RefreshedTable::set_registration(RegistrationHandle handle) {
    registration_.set(std::move(handle));
    // A group the registry reads through get() keeps its own table.
    if (auto published = registration_.published();
        published && *published && (*published)->has_values()) {
        table_.publish(std::move(*published));
    }
}

ManagedResult<void> RefreshedTable::publish(SnapshotTable next) {
    // On refusal the error returns here, before table_ is touched.
    QUARVEL_TRY_ASSIGN(auto published, registration_.publish(std::move(next)));
    table_.publish(std::move(published));
    return {};
}

} // namespace quarvel::agent

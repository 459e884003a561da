#include "agent/framework/refreshed_table.hpp"

#include <algorithm>

namespace quarvel::agent {

RefreshedTable::RefreshedTable(SnapshotTable initial) : table_(std::move(initial)) {}

ManagedResult<void> RefreshedTable::publish(SnapshotTable next) {
    auto previous = table_.current();
    auto published = std::make_shared<const SnapshotTable>(std::move(next));
    const bool same_instances = std::ranges::equal(previous->oids(), published->oids());
    table_.publish(std::move(published));
    if (same_instances) {
        return {};
    }
    // The registry reads the instances back through the group: no lock of the table is held.
    if (auto refreshed = registration_.refresh(); !refreshed) {
        table_.publish(std::move(previous));
        return refreshed;
    }
    return {};
}

} // namespace quarvel::agent

/*
 * Builds a sorted instance table without repeats from entries added in any order, and looks values
 * up by binary search over the OIDs, optionally checking a position hint first.
 */
#include "agent/framework/snapshot_table.hpp"

#include <algorithm>

#include "agent/framework/instance_index.hpp"

namespace quarvel::agent {

SnapshotTable SnapshotTable::Builder::build() && {
    using Entry = std::pair<snmp::Oid, snmp::Value>;
    // Providers that add in OID order skip the sort.
    if (!std::ranges::is_sorted(entries_, OidLess{}, &Entry::first)) {
        std::ranges::stable_sort(entries_, OidLess{}, &Entry::first);
    }
    // The sort is stable, so equal OIDs keep their add order and unique keeps the one added first.
    const auto repeated = std::ranges::unique(entries_, {}, &Entry::first);
    entries_.erase(repeated.begin(), repeated.end());
    std::vector<snmp::Oid> oids;
    std::vector<snmp::Value> values;
    oids.reserve(entries_.size());
    values.reserve(entries_.size());
    for (auto& [oid, value] : entries_) {
        oids.push_back(std::move(oid));
        values.push_back(std::move(value));
    }
    entries_.clear();
    return SnapshotTable(std::move(oids), std::move(values));
}

const snmp::Value* SnapshotTable::find(const snmp::Oid& oid) const {
    const auto it = std::ranges::lower_bound(oids_, oid, OidLess{});
    if (it == oids_.end() || *it != oid) {
        return nullptr;
    }
    return &values_[static_cast<std::size_t>(it - oids_.begin())];
}

const snmp::Value* SnapshotTable::find(const snmp::Oid& oid, std::size_t hint) const {
    // A hint that is out of range or points at another OID costs one comparison before the full
    // search.
    if (hint < oids_.size() && oids_[hint] == oid) {
        return &values_[hint];
    }
    return find(oid);
}

} // namespace quarvel::agent

#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "agent/framework/object_claim.hpp"
#include "mib/model.hpp"
#include "snmp/oid.hpp"

namespace quarvel::agent {

// The owner and syntax of one published instance.
struct InstanceRef {
    std::shared_ptr<const mib::Syntax> syntax;
    std::uint64_t provider_id = 0;
    // Where the instance stood in its provider's instance list.
    std::size_t position = 0;
};

// An immutable ordered map from instance OID to its owner: a sorted vector, shared by every
// snapshot taken while it is current and replaced whole on every change.
class InstanceIndex {
public:
    using Entry = std::pair<snmp::Oid, InstanceRef>;
    using const_iterator = std::vector<Entry>::const_iterator;

    InstanceIndex() = default;
    // `entries` must be sorted by OID without repeats.
    explicit InstanceIndex(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    const InstanceRef* find(const snmp::Oid& oid) const {
        const auto it = lower_bound(oid);
        return it != entries_.end() && it->first == oid ? &it->second : nullptr;
    }
    // The first entry strictly after `oid`.
    const_iterator upper_bound(const snmp::Oid& oid) const {
        return std::ranges::upper_bound(entries_, oid, OidLess{}, &Entry::first);
    }
    const_iterator lower_bound(const snmp::Oid& oid) const {
        return std::ranges::lower_bound(entries_, oid, OidLess{}, &Entry::first);
    }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<Entry> entries_;
};

} // namespace quarvel::agent

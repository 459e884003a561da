#pragma once

// The instances of one provider at one state version: instance OID -> value, sorted once when
// built, immutable after, shared by pointer between the requests that read it.

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "snmp/oid.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent {

class SnapshotTable {
public:
    // Collects instances in any order; build() sorts them once, unless they came in order.
    class Builder {
    public:
        void reserve(std::size_t count) { entries_.reserve(count); }
        // A repeated OID keeps the value added first.
        void add(snmp::Oid oid, snmp::Value value) {
            entries_.emplace_back(std::move(oid), std::move(value));
        }
        SnapshotTable build() &&;

    private:
        std::vector<std::pair<snmp::Oid, snmp::Value>> entries_;
    };

    SnapshotTable() = default;

    // The value of `oid`; null when it is not an instance. O(log n), no allocation.
    const snmp::Value* find(const snmp::Oid& oid) const;
    // find(oid), checking the instance at `hint` first.
    const snmp::Value* find(const snmp::Oid& oid, std::size_t hint) const;
    // The instance OIDs in order.
    std::span<const snmp::Oid> oids() const { return oids_; }
    std::size_t size() const { return oids_.size(); }

private:
    SnapshotTable(std::vector<snmp::Oid> oids, std::vector<snmp::Value> values)
        : oids_(std::move(oids)), values_(std::move(values)) {}

    // Parallel vectors: the OIDs alone are what a look-up touches and what the registry lists.
    std::vector<snmp::Oid> oids_;
    std::vector<snmp::Value> values_;
};

} // namespace quarvel::agent

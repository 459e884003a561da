#pragma once

// The VACM rows (RFC 3415) as one immutable state: every map ordered by its key, texts by their
// bytes, numbers as signed integers, subtrees arc by arc.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/core/row_values.hpp"
#include "snmp/oid.hpp"

namespace quarvel::agent::vacm {

struct SecurityToGroupKey {
    std::int32_t security_model = 0;
    std::string security_name;
    friend auto operator<=>(const SecurityToGroupKey&, const SecurityToGroupKey&) = default;
};

struct SecurityToGroupRow {
    std::optional<std::string> group_name;
    StorageType storage_type = StorageType::non_volatile;
    RowStatus status = RowStatus::active;
    bool config_backed = false;
    friend bool operator==(const SecurityToGroupRow&, const SecurityToGroupRow&) = default;
};

struct AccessKey {
    std::string group_name;
    std::string context_prefix;
    // 0 any.
    std::int32_t security_model = 0;
    // 1 noAuthNoPriv, 2 authNoPriv, 3 authPriv.
    std::int32_t security_level = 1;
    friend auto operator<=>(const AccessKey&, const AccessKey&) = default;
};

struct AccessRow {
    std::string read_view;
    std::string write_view;
    std::string notify_view;
    // 1 exact, 2 prefix.
    std::int32_t context_match = 1;
    StorageType storage_type = StorageType::non_volatile;
    RowStatus status = RowStatus::active;
    bool config_backed = false;
    friend bool operator==(const AccessRow&, const AccessRow&) = default;
};

struct ViewFamilyKey {
    std::string view_name;
    snmp::Oid subtree;
    friend bool operator==(const ViewFamilyKey&, const ViewFamilyKey&) = default;
    friend std::strong_ordering operator<=>(const ViewFamilyKey& a, const ViewFamilyKey& b) {
        if (auto order = a.view_name <=> b.view_name; order != 0) {
            return order;
        }
        return a.subtree <=> b.subtree;
    }
};

struct ViewFamilyRow {
    // One flag per sub-identifier from the first; positions past the end count as set.
    std::vector<bool> mask;
    StorageType storage_type = StorageType::non_volatile;
    RowStatus status = RowStatus::active;
    bool included = true;
    bool config_backed = false;
    friend bool operator==(const ViewFamilyRow&, const ViewFamilyRow&) = default;
};

// One consistent snapshot, replaced whole by writers.
struct VacmState {
    std::uint64_t version = 0;
    std::map<SecurityToGroupKey, SecurityToGroupRow> security_to_group;
    std::map<AccessKey, AccessRow> access;
    std::map<ViewFamilyKey, ViewFamilyRow> view_families;
    std::int32_t spin_lock = 0;
    friend bool operator==(const VacmState&, const VacmState&) = default;
};

} // namespace quarvel::agent::vacm

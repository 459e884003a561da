#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/xml.hpp"
#include "agent/core/error.hpp"
#include "agent/core/row_values.hpp"
#include "snmp/oid.hpp"

// The VACM elements of the configuration file: view families, groups and the rows the agent wrote
// into its managed VACM block. Rows from ordinary elements are permanent; managed rows are not.
namespace quarvel::agent::config {

// One `group` element.
struct GroupConfig {
    std::string context_prefix;
    std::string read_view;
    std::string write_view;
    std::string notify_view;
    bool exact_match = true;
    // 0 noAuthNoPriv, 1 authNoPriv, 2 authPriv.
    std::uint8_t security_level = 0;

    friend bool operator==(const GroupConfig&, const GroupConfig&) = default;
};

// Groups by name.
using GroupMap = std::map<std::string, GroupConfig, std::less<>>;

// One view-tree family.
struct VacmViewConfig {
    std::string view_name;
    snmp::Oid subtree;
    // One flag per sub-identifier from the first; true: must match. Empty: no mask.
    std::vector<bool> mask;
    bool included = true;
    StorageType storage_type{};
    RowStatus row_status{};
    bool permanent = false;

    friend bool operator==(const VacmViewConfig&, const VacmViewConfig&) = default;
};

// One vacmAccessTable row.
struct VacmAccessConfig {
    std::string group_name;
    std::string context_prefix;
    std::string read_view;
    std::string write_view;
    std::string notify_view;
    // 0 any.
    std::int32_t security_model = 0;
    // 1 noAuthNoPriv to 3 authPriv.
    std::int32_t security_level = 1;
    // 1 exact, 2 prefix.
    std::int32_t context_match = 1;
    StorageType storage_type{};
    RowStatus row_status{};
    bool permanent = false;

    friend bool operator==(const VacmAccessConfig&, const VacmAccessConfig&) = default;
};

// One vacmSecurityToGroupTable row.
struct VacmSecurityToGroupConfig {
    std::string security_name;
    std::optional<std::string> group_name;
    std::int32_t security_model = 0;
    StorageType storage_type{};
    RowStatus row_status{};
    bool permanent = false;

    friend bool operator==(const VacmSecurityToGroupConfig&,
                           const VacmSecurityToGroupConfig&) = default;
};

// The `view` elements, each a permanent active family.
Result<std::vector<VacmViewConfig>> parse_vacm_views(const XmlElement& root);

// Digits 0 and 1, one per sub-identifier; TAB, LF, CR, space, ",", "-", "." and ":" are skipped.
Result<std::vector<bool>> parse_view_mask(std::string_view text);

// The `group` elements by name.
Result<GroupMap> parse_groups(const XmlElement& root);

// One permanent USM access row per group.
std::vector<VacmAccessConfig> access_rows_from_groups(const GroupMap& groups);

// The group name of a managed `vacmSecurityToGroup` as read from its groupName attribute: trimmed,
// then 1 to 32 UTF-8 octets. A SET keeps only names that read back unchanged.
Result<std::string> read_managed_group_name(std::string_view attribute);

// The managed `vacmSecurityToGroup` rows.
Result<std::vector<VacmSecurityToGroupConfig>>
parse_managed_security_to_group(const XmlElement& root);

// Merges managed mappings into `mappings` in order: one with the model and name of a permanent
// mapping is refused, one matching a non-permanent mapping replaces it, others are appended.
Result<void> merge_managed_mappings(std::vector<VacmSecurityToGroupConfig>& mappings,
                                    std::vector<VacmSecurityToGroupConfig> managed);

// The managed `vacmViewTreeFamily` rows.
Result<std::vector<VacmViewConfig>> parse_managed_vacm_views(const XmlElement& root);

// Appends the managed families, refusing one with the name and subtree of a family already there.
Result<void> append_managed_views(std::vector<VacmViewConfig>& views,
                                  std::vector<VacmViewConfig> managed);

// The managed `vacmAccess` rows.
Result<std::vector<VacmAccessConfig>> parse_managed_vacm_access(const XmlElement& root);

// Refuses a repeated (model, name) mapping, then a repeated (group, prefix, model, level) row.
Result<void> validate_vacm_row_keys(std::span<const VacmSecurityToGroupConfig> mappings,
                                    std::span<const VacmAccessConfig> access_rows);

} // namespace quarvel::agent::config

/*
 * Turns the VACM elements of the configuration file into row records. Ordinary `view` and `group`
 * elements become permanent active rows. Managed `vacmSecurityToGroup`, `vacmViewTreeFamily` and
 * `vacmAccess` children become non-permanent rows that keep their own storage type and status.
 * Attribute text goes through the value readers of vacm_row_values and the admin-string length
 * check, and every reader returns the first config failure it meets. The merge and append helpers
 * fold managed rows into the ordinary ones, and validate_vacm_row_keys then checks the combined
 * tables for repeated indexes.
 */
#include "agent/config/vacm_config.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "agent/config/failures.hpp"
#include "agent/config/readers.hpp"
#include "agent/config/vacm_row_values.hpp"
#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::config {
namespace {

// Upper octet bound shared by every name, view and context prefix read in this file.
constexpr std::size_t admin_maximum = 32;

// A required attribute, as written, of 1 to 32 octets.
Result<std::string> required_name(const XmlElement& element, std::string_view name,
                                  std::string_view label) {
    auto value = required_attribute(element, name);
    // A missing attribute is handed back as the same failure, since the result types match.
    if (!value) {
        return value;
    }
    QUARVEL_TRY(validate_admin_string(*value, 1, admin_maximum, label));
    return value;
}

// An optional attribute, as written (absent: empty), of 0 to 32 octets.
Result<std::string> optional_name(const XmlElement& element, std::string_view name,
                                  std::string_view label) {
    // An absent attribute reads as the empty string, which the 0-octet lower bound accepts.
    std::string value(element.attribute(name).value_or(""));
    QUARVEL_TRY(validate_admin_string(value, 0, admin_maximum, label));
    return value;
}

Result<std::vector<bool>> optional_mask(const XmlElement& element) {
    // A missing or empty `mask` gives an empty vector, which VacmViewConfig treats as no mask.
    return parse_view_mask(element.attribute("mask").value_or(""));
}

// Storage type and row status with their defaults nonVolatile and active.
Result<std::pair<StorageType, RowStatus>> storage_and_status(const XmlElement& element) {
    // A missing attribute falls back to its default text, which still goes through the keyword
    // reader, so the defaults and written values share one path.
    QUARVEL_TRY_ASSIGN(
        auto storage, parse_storage_type(element.attribute("storageType").value_or("nonVolatile")));
    QUARVEL_TRY_ASSIGN(auto status,
                       parse_row_status(element.attribute("status").value_or("active")));
    return std::pair{storage, status};
}

// Collects one record per child named `name`, in document order; stops at the first error.
template <typename T, typename Parse>
Result<std::vector<T>> parse_children(const XmlElement& root, std::string_view name, Parse parse) {
    // Rows parsed before a failing child are dropped with the vector; the caller gets only the
    // error.
    std::vector<T> rows;
    QUARVEL_TRY(for_each_child(root, name, [&](const XmlElement& child) -> Result<void> {
        QUARVEL_TRY_ASSIGN(auto row, parse(child));
        rows.push_back(std::move(row));
        return {};
    }));
    return rows;
}

Result<VacmViewConfig> parse_view(const XmlElement& element) {
    // Ordinary views are marked permanent before any attribute is read. The mask is left to
    // parse_vacm_views, which reads it only after the duplicate check.
    VacmViewConfig view;
    view.storage_type = StorageType::permanent;
    view.row_status = RowStatus::active;
    view.permanent = true;
    QUARVEL_TRY_ASSIGN(view.view_name, required_name(element, "name", "view name"));
    QUARVEL_TRY_ASSIGN(auto type, required_attribute(element, "type"));
    // The type is compared in lower case, so "Included" is accepted; the error shows the
    // lower-cased text.
    auto kind = snmp::lower_ascii(type);
    if (kind != "include" && kind != "included" && kind != "exclude" && kind != "excluded") {
        return config_failure(fmt::format("invalid view type {}", kind));
    }
    // True for "include" and "included"; both exclude spellings give false.
    view.included = kind.starts_with("include");
    // Both the `subTree` and `subtree` spellings are read, with `subTree` taking precedence when
    // both are present.
    auto subtree_text = element.attribute("subTree");
    if (!subtree_text) {
        subtree_text = element.attribute("subtree");
    }
    if (!subtree_text) {
        return config_failure("<view> is missing subTree");
    }
    auto subtree = snmp::Oid::from_str(*subtree_text);
    if (!subtree) {
        return config_failure(fmt::format("invalid view subtree: {}", subtree.error().message()));
    }
    view.subtree = std::move(*subtree);
    return view;
}

Result<std::pair<std::string, GroupConfig>> parse_group(const XmlElement& element) {
    GroupConfig group;
    QUARVEL_TRY_ASSIGN(auto name, required_name(element, "name", "group name"));
    QUARVEL_TRY_ASSIGN(auto level_text, required_attribute(element, "securityLevel"));
    constexpr Keyword levels[] = {{"noauthnopriv", 0}, {"authnopriv", 1}, {"authpriv", 2}};
    // The keyword maps the lower-cased level to 0, 1 or 2; access_rows_from_groups later adds one.
    auto level = find_keyword(snmp::lower_ascii(level_text), levels);
    if (!level) {
        return config_failure(
            fmt::format("invalid securityLevel {}", snmp::lower_ascii(level_text)));
    }
    group.security_level = static_cast<std::uint8_t>(*level);
    // Unlike the view type, `match` is compared as written, so "Exact" is refused.
    auto match = element.attribute("match").value_or("exact");
    if (match != "exact" && match != "prefix") {
        return config_failure(fmt::format("invalid context match {}", match));
    }
    group.exact_match = match == "exact";
    // Pairs each optional attribute with the member it fills, so all four text fields share one
    // length check and one error label such as "group readView".
    const std::pair<std::string_view, std::string GroupConfig::*> texts[] = {
        {"contextPrefix", &GroupConfig::context_prefix},
        {"readView", &GroupConfig::read_view},
        {"writeView", &GroupConfig::write_view},
        {"notifyView", &GroupConfig::notify_view}};
    for (const auto& [attribute, field] : texts) {
        QUARVEL_TRY_ASSIGN(auto value,
                           optional_name(element, attribute, fmt::format("group {}", attribute)));
        group.*field = std::move(value);
    }
    return std::pair{std::move(name), std::move(group)};
}

Result<VacmSecurityToGroupConfig> parse_managed_mapping(const XmlElement& element) {
    VacmSecurityToGroupConfig mapping;
    QUARVEL_TRY_ASSIGN(auto model_text, required_attribute(element, "securityModel"));
    // Passing false refuses "any" and model 0, so a mapping always names a concrete model.
    QUARVEL_TRY_ASSIGN(mapping.security_model, parse_security_model(model_text, false));
    QUARVEL_TRY_ASSIGN(mapping.security_name,
                       required_name(element, "securityName", "VACM security name"));
    // A present groupName is trimmed and length-checked; an absent one leaves group_name empty.
    if (auto attribute = element.attribute("groupName")) {
        QUARVEL_TRY_ASSIGN(mapping.group_name, read_managed_group_name(*attribute));
    }
    QUARVEL_TRY_ASSIGN(auto status,
                       parse_row_status(element.attribute("status").value_or("active")));
    // Only an active mapping must name a group. For example, status notInService without groupName
    // is kept with no group. The check follows the group read, so a bad groupName is reported
    // first.
    if (status == RowStatus::active && !mapping.group_name) {
        return config_failure(
            fmt::format("active VACM mapping {} requires groupName", mapping.security_name));
    }
    mapping.row_status = status;
    // `permanent` keeps its false default, which lets merge_managed_mappings tell managed rows
    // from XML users.
    QUARVEL_TRY_ASSIGN(
        mapping.storage_type,
        parse_storage_type(element.attribute("storageType").value_or("nonVolatile")));
    return mapping;
}

Result<VacmViewConfig> parse_managed_view(const XmlElement& element) {
    // Managed families use `viewName` and only the lower-case `subtree` spelling, and the type is
    // compared as written with "included" as its default, unlike parse_view.
    VacmViewConfig view;
    QUARVEL_TRY_ASSIGN(view.view_name, required_name(element, "viewName", "VACM view name"));
    QUARVEL_TRY_ASSIGN(auto subtree_text, required_attribute(element, "subtree"));
    auto subtree = snmp::Oid::from_str(subtree_text);
    if (!subtree) {
        return config_failure(
            fmt::format("invalid VACM view subtree: {}", subtree.error().message()));
    }
    view.subtree = std::move(*subtree);
    auto type = element.attribute("type").value_or("included");
    if (type != "included" && type != "include" && type != "excluded" && type != "exclude") {
        return config_failure(fmt::format("invalid VACM view type {}", type));
    }
    view.included = type.starts_with("include");
    // Here the mask is read in the same pass, since duplicate families are caught later by
    // append_managed_views.
    QUARVEL_TRY_ASSIGN(view.mask, optional_mask(element));
    QUARVEL_TRY_ASSIGN(auto row, storage_and_status(element));
    std::tie(view.storage_type, view.row_status) = row;
    return view;
}

Result<VacmAccessConfig> parse_managed_access(const XmlElement& element) {
    VacmAccessConfig access;
    // The group name is taken as written, without the trimming read_managed_group_name applies to
    // mappings.
    QUARVEL_TRY_ASSIGN(auto group, required_attribute(element, "groupName"));
    access.group_name = std::move(group);
    access.context_prefix = element.attribute("contextPrefix").value_or("");
    QUARVEL_TRY(validate_admin_string(access.group_name, 1, admin_maximum, "VACM group name"));
    QUARVEL_TRY(
        validate_admin_string(access.context_prefix, 0, admin_maximum, "VACM context prefix"));
    const std::tuple<std::string_view, std::string_view, std::string VacmAccessConfig::*> views[] =
        {{"readView", "read view", &VacmAccessConfig::read_view},
         {"writeView", "write view", &VacmAccessConfig::write_view},
         {"notifyView", "notify view", &VacmAccessConfig::notify_view}};
    for (const auto& [attribute, label, field] : views) {
        QUARVEL_TRY_ASSIGN(auto value, optional_name(element, attribute, label));
        access.*field = std::move(value);
    }
    QUARVEL_TRY_ASSIGN(auto model_text, required_attribute(element, "securityModel"));
    // Passing true accepts "any", stored as model 0.
    QUARVEL_TRY_ASSIGN(access.security_model, parse_security_model(model_text, true));
    QUARVEL_TRY_ASSIGN(auto level_text, required_attribute(element, "securityLevel"));
    QUARVEL_TRY_ASSIGN(access.security_level, parse_security_level_value(level_text));
    auto match = element.attribute("contextMatch").value_or("exact");
    if (match != "exact" && match != "prefix") {
        return config_failure(fmt::format("invalid VACM contextMatch {}", match));
    }
    // Stored as the table's enumeration: "exact" gives 1, "prefix" gives 2.
    access.context_match = match == "exact" ? 1 : 2;
    QUARVEL_TRY_ASSIGN(auto row, storage_and_status(element));
    std::tie(access.storage_type, access.row_status) = row;
    return access;
}

} // namespace

Result<std::vector<bool>> parse_view_mask(std::string_view text) {
    // Separators let a mask be written in groups. For example, "1.1-0 1" gives true, true, false,
    // true.
    constexpr std::string_view skipped = "\t\n\r ,-.:";
    std::vector<bool> mask;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '0' || c == '1') {
            mask.push_back(c == '1');
        } else if (skipped.find(c) == std::string_view::npos) {
            // Show the whole character, however many octets it takes.
            std::size_t end = i + 1;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
                ++end;
            }
            return config_failure(
                fmt::format("view mask contains invalid character {}", text.substr(i, end - i)));
        }
    }
    // The bound counts only 0 and 1 digits, so separators never push a mask over 128.
    if (mask.size() > 128) {
        return config_failure("view mask cannot exceed 128 significant sub-identifiers");
    }
    return mask;
}

Result<std::vector<VacmViewConfig>> parse_vacm_views(const XmlElement& root) {
    std::vector<VacmViewConfig> views;
    QUARVEL_TRY(for_each_child(root, "view", [&](const XmlElement& child) -> Result<void> {
        QUARVEL_TRY_ASSIGN(auto view, parse_view(child));
        // Every new family is compared with all earlier ones by name and subtree. The check runs
        // before the mask is read, so a repeated family with a bad mask reports the repetition.
        for (const auto& earlier : views) {
            if (earlier.view_name == view.view_name && earlier.subtree == view.subtree) {
                return config_failure(
                    fmt::format("duplicate view family {} {}", view.view_name, view.subtree));
            }
        }
        QUARVEL_TRY_ASSIGN(view.mask, optional_mask(child));
        views.push_back(std::move(view));
        return {};
    }));
    return views;
}

Result<GroupMap> parse_groups(const XmlElement& root) {
    GroupMap groups;
    QUARVEL_TRY(for_each_child(root, "group", [&](const XmlElement& child) -> Result<void> {
        QUARVEL_TRY_ASSIGN(auto group, parse_group(child));
        // A repeated name is refused rather than overwritten, so the first group of a name is
        // never silently replaced.
        if (groups.contains(group.first)) {
            return config_failure(fmt::format("duplicate group {}", group.first));
        }
        groups.insert(std::move(group));
        return {};
    }));
    return groups;
}

std::vector<VacmAccessConfig> access_rows_from_groups(const GroupMap& groups) {
    std::vector<VacmAccessConfig> rows;
    // GroupMap is ordered by name, so the rows come out in name order, not document order.
    for (const auto& [name, group] : groups) {
        rows.push_back({
            .group_name = name,
            .context_prefix = group.context_prefix,
            .read_view = group.read_view,
            .write_view = group.write_view,
            .notify_view = group.notify_view,
            .security_model = 3,
            .security_level = group.security_level + 1,
            .context_match = group.exact_match ? 1 : 2,
            .storage_type = StorageType::permanent,
            .row_status = RowStatus::active,
            .permanent = true,
        });
    }
    return rows;
}

Result<std::string> read_managed_group_name(std::string_view attribute) {
    // Trims before the length check, so " ops " is stored as "ops" and a name of only spaces fails
    // the 1-octet minimum.
    auto trimmed = snmp::trim_unicode(attribute);
    QUARVEL_TRY(validate_admin_string(trimmed, 1, admin_maximum, "VACM group name"));
    return std::string(trimmed);
}

Result<std::vector<VacmSecurityToGroupConfig>>
parse_managed_security_to_group(const XmlElement& root) {
    return parse_children<VacmSecurityToGroupConfig>(root, "vacmSecurityToGroup",
                                                     parse_managed_mapping);
}

Result<void> merge_managed_mappings(std::vector<VacmSecurityToGroupConfig>& mappings,
                                    std::vector<VacmSecurityToGroupConfig> managed) {
    for (auto& row : managed) {
        // A managed row matches by security model and name only, whatever its group.
        auto same = std::ranges::find_if(mappings, [&](const auto& m) {
            return m.security_model == row.security_model && m.security_name == row.security_name;
        });
        if (same == mappings.end()) {
            // An appended managed row is non-permanent, so a later managed row with the same key
            // replaces it and the last one wins.
            mappings.push_back(std::move(row));
        } else if (same->permanent) {
            // Rows merged before this refusal stay in `mappings`.
            return config_failure("managed VACM mapping conflicts with a permanent XML user");
        } else {
            *same = std::move(row);
        }
    }
    return {};
}

Result<std::vector<VacmViewConfig>> parse_managed_vacm_views(const XmlElement& root) {
    return parse_children<VacmViewConfig>(root, "vacmViewTreeFamily", parse_managed_view);
}

Result<void> append_managed_views(std::vector<VacmViewConfig>& views,
                                  std::vector<VacmViewConfig> managed) {
    for (auto& view : managed) {
        // The comparison also covers families appended earlier in this loop, so two managed
        // families with one name and subtree are refused too. Families appended before a refusal
        // stay in `views`.
        for (const auto& existing : views) {
            if (existing.view_name == view.view_name && existing.subtree == view.subtree) {
                return config_failure(
                    "managed VACM view family conflicts with an existing view family");
            }
        }
        views.push_back(std::move(view));
    }
    return {};
}

Result<std::vector<VacmAccessConfig>> parse_managed_vacm_access(const XmlElement& root) {
    return parse_children<VacmAccessConfig>(root, "vacmAccess", parse_managed_access);
}

Result<void> validate_vacm_row_keys(std::span<const VacmSecurityToGroupConfig> mappings,
                                    std::span<const VacmAccessConfig> access_rows) {
    // The keys are views into the spans' strings; the sets live only for this call.
    std::set<std::pair<std::int32_t, std::string_view>> mapping_keys;
    for (const auto& m : mappings) {
        // emplace reports false when the key is already present, which is how a repetition is
        // found. All mappings are checked before any access row.
        if (!mapping_keys.emplace(m.security_model, m.security_name).second) {
            return config_failure("duplicate vacmSecurityToGroupTable index");
        }
    }
    std::set<std::tuple<std::string_view, std::string_view, std::int32_t, std::int32_t>>
        access_keys;
    for (const auto& a : access_rows) {
        // The access index is group, prefix, model and level; views are not part of it.
        if (!access_keys.emplace(a.group_name, a.context_prefix, a.security_model, a.security_level)
                 .second) {
            return config_failure("duplicate vacmAccessTable index");
        }
    }
    return {};
}

} // namespace quarvel::agent::config

#pragma once

// Instance OIDs of the VACM tables and a provider over a store built from a small configuration.

#include <initializer_list>
#include <string_view>

#include <gtest/gtest.h>

#include "agent/framework/table/tests/mibs.hpp"
#include "agent/security/vacm/vacm_table_provider.hpp"

namespace quarvel::agent::vacm::testing {

inline const snmp::Oid spin_lock{1, 3, 6, 1, 6, 3, 16, 1, 5, 1, 0};

// The subtree of the view rows the tests create.
inline const snmp::Oid subtree_v{1, 3, 6, 1};

inline void append_text(snmp::Oid& oid, std::string_view text) {
    oid.push_back(static_cast<std::uint32_t>(text.size()));
    for (const auto c : text) {
        oid.push_back(static_cast<std::uint8_t>(c));
    }
}

inline snmp::Oid mapping(std::uint32_t column, std::uint32_t model, std::string_view name) {
    snmp::Oid oid{1, 3, 6, 1, 6, 3, 16, 1, 2, 1, column, model};
    append_text(oid, name);
    return oid;
}

inline snmp::Oid access(std::uint32_t column, std::string_view group, std::string_view prefix,
                        std::uint32_t model, std::uint32_t level) {
    snmp::Oid oid{1, 3, 6, 1, 6, 3, 16, 1, 4, 1, column};
    append_text(oid, group);
    append_text(oid, prefix);
    oid.push_back(model);
    oid.push_back(level);
    return oid;
}

inline snmp::Oid view(std::uint32_t column, std::string_view name, snmp::Oid subtree) {
    snmp::Oid oid{1, 3, 6, 1, 6, 3, 16, 1, 5, 2, 1, column};
    append_text(oid, name);
    oid.push_back(static_cast<std::uint32_t>(subtree.size()));
    oid.append(subtree.arcs());
    return oid;
}

inline snmp::VarBind integer(snmp::Oid oid, std::int32_t value) {
    return {std::move(oid), snmp::Value::integer(value)};
}

inline snmp::VarBind text(snmp::Oid oid, std::string_view value) {
    return {std::move(oid), snmp::Value::octet_string(value)};
}

// Permanent rows for alice of group ops and the view all; managed rows: bob's mapping without a
// group (notReady) and the family v 1.3.6.1 with a mask of 12 flags.
inline std::shared_ptr<VacmStore> fixture_store(std::shared_ptr<config::AgentConfigFile> file) {
    using enum StorageType;
    using enum RowStatus;
    const std::vector<config::VacmSecurityToGroupConfig> mappings{
        {"alice", "ops", 3, permanent, active, true},
        {"bob", std::nullopt, 3, non_volatile, not_ready, false}};
    const std::vector<config::VacmAccessConfig> access_rows{
        {"ops", "", "all", "all", "", 3, 3, 1, permanent, active, true}};
    std::vector<bool> mask(12, true);
    mask[2] = false;
    const std::vector<config::VacmViewConfig> views{
        {"all", snmp::Oid{1}, {}, true, permanent, active, true},
        {"v", snmp::Oid{1, 3, 6, 1}, mask, false, non_volatile, active, false}};
    return VacmStore::create(mappings, access_rows, views, std::move(file)).value();
}

inline std::shared_ptr<VacmTableProvider> fixture_provider(std::shared_ptr<VacmStore> store) {
    auto schemas = load_vacm_schemas(agent::testing::loaded_mibs());
    EXPECT_TRUE(schemas) << schemas.error();
    return std::make_shared<VacmTableProvider>(std::move(*schemas), std::move(store));
}

} // namespace quarvel::agent::vacm::testing

/*
 * Builds the VACM store from the configured rows. Each of the three lists is copied row by row
 * into the matching ordered map of a fresh VacmState, and the store is made from that state and
 * the configuration file. A key repeated within one list stops the build with a registration
 * conflict, so no store is made from partial rows. persist_configured_state writes the store's
 * current state back through that configuration file.
 */
#include "agent/security/vacm/vacm_store.hpp"

#include "support/expected.hpp"

namespace quarvel::agent::vacm {
namespace {

// Inserts only when the key is absent. On a duplicate, emplace leaves the existing row untouched
// and reports false, and that false becomes the conflict error carrying duplicate_text.
template <typename Map, typename Key, typename Row>
ManagedResult<void> insert_unique(Map& map, Key key, Row row, const char* duplicate_text) {
    if (!map.emplace(std::move(key), std::move(row)).second) {
        return std::unexpected(ManagedObjectError::registration_conflict(duplicate_text));
    }
    return {};
}

ManagedResult<VacmState>
build_state(std::span<const config::VacmSecurityToGroupConfig> security_to_group,
            std::span<const config::VacmAccessConfig> access,
            std::span<const config::VacmViewConfig> views) {
    VacmState state;
    for (const auto& row : security_to_group) {
        // The config's permanent flag is stored as config_backed. The rows' storage type and row
        // status are carried over unchanged.
        QUARVEL_TRY(insert_unique(
            state.security_to_group, SecurityToGroupKey{row.security_model, row.security_name},
            SecurityToGroupRow{row.group_name, row.storage_type, row.row_status, row.permanent},
            "duplicate VACM security-to-group index"));
    }
    // The key compares all four index parts, so two rows that differ only in security level are
    // both kept.
    for (const auto& row : access) {
        QUARVEL_TRY(insert_unique(
            state.access,
            AccessKey{row.group_name, row.context_prefix, row.security_model, row.security_level},
            AccessRow{row.read_view, row.write_view, row.notify_view, row.context_match,
                      row.storage_type, row.row_status, row.permanent},
            "duplicate VACM access index"));
    }
    for (const auto& row : views) {
        QUARVEL_TRY(insert_unique(
            state.view_families, ViewFamilyKey{row.view_name, row.subtree},
            ViewFamilyRow{row.mask, row.storage_type, row.row_status, row.included, row.permanent},
            "duplicate VACM view-family index"));
    }
    return state;
}

} // namespace

ManagedResult<std::shared_ptr<VacmStore>>
VacmStore::create(std::span<const config::VacmSecurityToGroupConfig> security_to_group,
                  std::span<const config::VacmAccessConfig> access,
                  std::span<const config::VacmViewConfig> views,
                  std::shared_ptr<config::AgentConfigFile> config_file) {
    // A failed build returns its error before any store exists.
    QUARVEL_TRY_ASSIGN(auto state, build_state(security_to_group, access, views));
    return std::make_shared<VacmStore>(std::move(state), std::move(config_file));
}

ManagedResult<void> VacmStore::persist_configured_state() const {
    return persist_state(config_file(), *current());
}

} // namespace quarvel::agent::vacm

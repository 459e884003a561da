/*
 * Turns the VACM state into the configuration block from which the managed part of the
 * configuration file is written. managed_rows walks the three row maps of VacmState in turn, skips
 * every row whose config_backed flag is set, and passes each remaining key and row to mapping_row,
 * access_row or view_row. Each of these builds one config record from the index fields of the key
 * and the column fields of the row, with each text passed through to_utf8_lossy.
 */
#include "agent/security/vacm/vacm_managed_rows.hpp"

#include "snmp/utf8.hpp"

namespace quarvel::agent::vacm {
namespace {

using snmp::to_utf8_lossy;

config::VacmSecurityToGroupConfig mapping_row(const SecurityToGroupKey& key,
                                              const SecurityToGroupRow& row) {
    return {.security_name = to_utf8_lossy(key.security_name),
            .group_name = row.group_name.transform(
                [](const std::string& name) { return to_utf8_lossy(name); }),
            .security_model = key.security_model,
            .storage_type = row.storage_type,
            .row_status = row.status};
}

config::VacmAccessConfig access_row(const AccessKey& key, const AccessRow& row) {
    return {.group_name = to_utf8_lossy(key.group_name),
            .context_prefix = to_utf8_lossy(key.context_prefix),
            .read_view = to_utf8_lossy(row.read_view),
            .write_view = to_utf8_lossy(row.write_view),
            .notify_view = to_utf8_lossy(row.notify_view),
            .security_model = key.security_model,
            .security_level = key.security_level,
            .context_match = row.context_match,
            .storage_type = row.storage_type,
            .row_status = row.status};
}

config::VacmViewConfig view_row(const ViewFamilyKey& key, const ViewFamilyRow& row) {
    return {.view_name = to_utf8_lossy(key.view_name),
            .subtree = key.subtree,
            .mask = row.mask,
            .included = row.included,
            .storage_type = row.storage_type,
            .row_status = row.status};
}

} // namespace

config::VacmBlock managed_rows(const VacmState& state) {
    config::VacmBlock block;
    // The state's maps are std::map, so each list in the block comes out in key order.
    for (const auto& [key, row] : state.security_to_group) {
        // Rows with config_backed set are left out, so the block holds only rows not backed by
        // ordinary configuration elements.
        if (!row.config_backed) {
            block.security_to_group.push_back(mapping_row(key, row));
        }
    }
    for (const auto& [key, row] : state.access) {
        if (!row.config_backed) {
            block.access.push_back(access_row(key, row));
        }
    }
    for (const auto& [key, row] : state.view_families) {
        if (!row.config_backed) {
            block.views.push_back(view_row(key, row));
        }
    }
    return block;
}

} // namespace quarvel::agent::vacm

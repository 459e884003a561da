/*
 * Builds the managed configuration block from the extension state. It keeps only rows that are not
 * permanent and are stored nonVolatile, in the order state.rows iterates. Each row becomes a
 * persisted entry with its token and input converted to UTF-8 lossily, and with its storage type
 * written as nonVolatile.
 */
#include "agent/extend/extend_block.hpp"

#include <utility>

#include "snmp/utf8.hpp"

namespace quarvel::agent::extend {
namespace {

config::PersistedExtendEntry entry_of(const ExtendRow& row) {
    using snmp::to_utf8_lossy;
    return {.entry = {.token = to_utf8_lossy(row.token),
                      .command = row.command,
                      .args = row.args,
                      .input = to_utf8_lossy(row.input),
                      .cache_time_seconds = row.cache_time,
                      .exec_type = row.exec_type,
                      .run_type = row.run_type,
                      .not_active = row.status != RowStatus::active},
            .storage_type = std::to_underlying(StorageType::non_volatile),
            .row_status = std::to_underlying(row.status)};
}

} // namespace

config::ExtendBlock managed_extensions(const ExtendState& state) {
    config::ExtendBlock block;
    for (const auto& [token, row] : state.rows) {
        if (!row.permanent && row.storage_type == StorageType::non_volatile) {
            block.rows.push_back(entry_of(row));
        }
    }
    return block;
}

} // namespace quarvel::agent::extend

/*
 * Serialises the managed extension rows as managedExtend elements between the managed extension
 * markers. It writes that block into the configuration file through update_managed_block. An empty
 * row list produces empty text, which removes the block.
 */
#include "agent/config/extend_block.hpp"

#include <fmt/format.h>

#include "agent/config/managed_block.hpp"

namespace quarvel::agent::config {
namespace {

std::string_view status_text(std::int32_t status) {
    // Any status other than 1 or 2 is written as notReady.
    return status == 1 ? "active" : status == 2 ? "notInService" : "notReady";
}

void append_row(std::string& out, const PersistedExtendEntry& row) {
    const auto& entry = row.entry;
    // Free text is escaped by xml_attribute. storage is always written as nonVolatile, whatever
    // storage_type holds.
    out += fmt::format(
        "  <managedExtend token=\"{}\" command=\"{}\" args=\"{}\" input=\"{}\" "
        "cacheTimeSeconds=\"{}\" execType=\"{}\" runType=\"{}\" storage=\"nonVolatile\" "
        "status=\"{}\"/>\n",
        xml_attribute(entry.token), xml_attribute(entry.command), xml_attribute(entry.args),
        xml_attribute(entry.input), entry.cache_time_seconds,
        entry.exec_type == ExtendExecType::Shell ? "shell" : "exec",
        entry.run_type == ExtendRunType::RunOnSet ? "run-on-set" : "run-on-read",
        status_text(row.row_status));
}

} // namespace

std::string ExtendBlock::text() const {
    if (rows.empty()) {
        return {};
    }
    std::string out{managed_extensions.begin};
    out += '\n';
    for (const auto& row : rows) {
        append_row(out, row);
    }
    out += managed_extensions.end;
    out += '\n';
    return out;
}

Result<void> ExtendBlock::write(AgentConfigFile& file) const {
    return file.update_managed_block(managed_extensions.begin, managed_extensions.end, text());
}

} // namespace quarvel::agent::config

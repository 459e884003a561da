/*
 * Implements the finishing step of the instance collector and the column matching and single-row
 * output of the table writer the network builders share. A TableWriter is created once per schema,
 * add_row or add_rows then push OID and value pairs into an InstanceCollector, and finish() turns
 * them into the sorted, duplicate-free instance list.
 */
#include "agent/network/mib2/network_instances.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "support/expected.hpp"

namespace quarvel::agent::mib2 {

ManagedObjectError duplicate_instance(const snmp::Oid& oid) {
    return ManagedObjectError::registration_conflict(
        fmt::format("duplicate network instance {}", oid));
}

ManagedResult<NetworkInstances> InstanceCollector::finish() && {
    // Sorting by OID alone puts equal OIDs side by side, so one adjacent_find pass finds a
    // duplicate; only the first one found is reported.
    std::ranges::sort(entries_, {}, &std::pair<snmp::Oid, snmp::Value>::first);
    const auto twice =
        std::ranges::adjacent_find(entries_, {}, &std::pair<snmp::Oid, snmp::Value>::first);
    if (twice != entries_.end()) {
        return std::unexpected(duplicate_instance(twice->first));
    }
    return std::move(entries_);
}

ManagedResult<TableWriter> TableWriter::create(const table::TableSchema& schema,
                                               std::span<const std::string_view> names,
                                               bool readable_only) {
    std::vector<Column> columns;
    for (const auto& column : schema.columns) {
        if (readable_only && !column.readable) {
            continue;
        }
        // Schema names are lowered in ASCII only, so the column ipAdEntAddr matches a builder name
        // ipadententaddr; other bytes pass through unchanged.
        std::string lowered = column.name;
        std::ranges::transform(lowered, lowered.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        const auto found = std::ranges::find(names, lowered);
        if (found == names.end()) {
            return std::unexpected(ManagedObjectError::schema(
                fmt::format("unsupported {} column {}", schema.table, column.name)));
        }
        // The stored position is the name's offset in names, which add_row and add_rows use to
        // pick the column's value out of a row's values.
        columns.push_back({column.oid, static_cast<std::size_t>(found - names.begin())});
    }
    return TableWriter(schema, std::move(columns));
}

ManagedResult<void> TableWriter::add_row(InstanceCollector& out,
                                         std::span<const table::IndexValue> index,
                                         std::span<const snmp::Value> values) const {
    QUARVEL_TRY_ASSIGN(const auto suffix, schema_->encode_index(index));
    for (const auto& column : columns_) {
        auto oid = column.oid;
        oid.append(suffix);
        out.add(std::move(oid), values[column.value]);
    }
    return {};
}

} // namespace quarvel::agent::mib2

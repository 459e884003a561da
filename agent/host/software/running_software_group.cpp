/*
 * Describes and fills the running-software MIB group. `load_running_software_columns` checks
 * hrSWRunTable and hrSWRunPerfTable against the expected columns, resolves hrSWOSIndex and the
 * group's layout, and keeps the column OIDs. `build_running_software_table` turns samples into a
 * snapshot in that layout: hrSWOSIndex, then one run row and one perf row per process, each
 * indexed by the process id. Texts are cut to each column's octet limit, and counters are clamped
 * to the largest 32-bit integer.
 */
#include "agent/host/software/running_software_group.hpp"

#include <algorithm>
#include <limits>

#include "agent/framework/builtin.hpp"
#include "agent/framework/table/table_checks.hpp"
#include "agent/framework/table/table_rows.hpp"
#include "agent/host/software/software_scalars.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::software {

namespace {

using mib::BaseSyntax;
using snmp::Value;

// The order here is the order of the cells in `run_cells` and of `RunningSoftwareColumns::run`;
// the three must change together.
constexpr std::array<table::ExpectedColumn, 7> run_columns{{
    {"hrSWRunIndex", BaseSyntax::Integer},
    {"hrSWRunName", BaseSyntax::OctetString},
    {"hrSWRunID", BaseSyntax::ObjectIdentifier},
    {"hrSWRunPath", BaseSyntax::OctetString},
    {"hrSWRunParameters", BaseSyntax::OctetString},
    {"hrSWRunType", BaseSyntax::Integer},
    {"hrSWRunStatus", BaseSyntax::Integer},
}};
// Same order as `perf_cells` in the builder.
constexpr std::array<table::ExpectedColumn, 2> perf_columns{{
    {"hrSWRunPerfCPU", BaseSyntax::Integer},
    {"hrSWRunPerfMem", BaseSyntax::Integer},
}};

constexpr std::size_t run_name_limit = 64;
constexpr std::size_t path_limit = 128;

Value text(std::string_view value, std::size_t limit) {
    // The text is cut to `limit` octets by `snmp::truncate_utf8`.
    return Value::octet_string(snmp::truncate_utf8(value, limit));
}

Value capped(std::uint64_t value) {
    // Values above INT32_MAX are served as it: 3,000,000,000 becomes 2,147,483,647.
    return Value::integer(static_cast<std::int32_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max())));
}

} // namespace

ProviderDescriptor running_descriptor() {
    return builtin::descriptor("host-resources-running-software",
                               builtin::BuiltinGroup::RunningSoftware);
}

ManagedResult<RunningSoftwareColumns> load_running_software_columns(const mib::MibRegistry& mibs) {
    QUARVEL_TRY_ASSIGN(const auto run,
                       table::TableSchema::from_mib(mibs, "HOST-RESOURCES-MIB::hrSWRunTable"));
    QUARVEL_TRY_ASSIGN(const auto perf,
                       table::TableSchema::from_mib(mibs, "HOST-RESOURCES-MIB::hrSWRunPerfTable"));
    QUARVEL_TRY(table::validate_table(run, "hrSWRunIndex", run_columns));
    // Both tables are checked to be indexed by hrSWRunIndex, so a perf row shares its run row's
    // suffix.
    QUARVEL_TRY(table::validate_table(perf, "hrSWRunIndex", perf_columns));
    QUARVEL_TRY_ASSIGN(auto os_index, scalar_oid(mibs, "hrSWOSIndex"));
    QUARVEL_TRY_ASSIGN(auto layout, resolve_layout(mibs, running_descriptor()));
    return RunningSoftwareColumns{
        .os_index = std::move(os_index),
        .run = table::checked_column_oids(run, run_columns),
        .perf = table::checked_column_oids(perf, perf_columns),
        .layout = std::move(layout),
    };
}

ManagedResult<SnapshotTable> build_running_software_table(const RunningSoftwareColumns& columns,
                                                          std::vector<ProcessSample> samples) {
    // Only positive ids stay, so the cast to the unsigned suffix below keeps each id's value.
    std::erase_if(samples, [](const auto& sample) { return sample.pid <= 0; });
    // The collection gives them in order already.
    if (!std::ranges::is_sorted(samples, {}, &ProcessSample::pid)) {
        // Stable, so samples with one id keep their order; such duplicates are then rejected
        // anyway.
        std::ranges::stable_sort(samples, {}, &ProcessSample::pid);
    }
    // Once sorted, equal ids sit next to each other, so one adjacent scan finds every duplicate.
    if (std::ranges::adjacent_find(samples, {}, &ProcessSample::pid) != samples.end()) {
        return std::unexpected(
            ManagedObjectError::registration_conflict("duplicate hrSWRunIndex process identifier"));
    }
    const auto& layout = *columns.layout;
    QUARVEL_TRY_ASSIGN(auto run, TableRows::bind(layout, columns.run));
    QUARVEL_TRY_ASSIGN(auto perf, TableRows::bind(layout, columns.perf));
    SnapshotTable::Writer out(columns.layout);
    // The operating system's row: process 1 when there is one, else the lowest id.
    std::int32_t os_pid = 0;
    if (!samples.empty()) {
        // The binary search relies on the sort above. Ids {1, 5, 9} give 1; ids {5, 9} give 5.
        const bool has_init = std::ranges::binary_search(samples, 1, {}, &ProcessSample::pid);
        os_pid = has_init ? 1 : samples.front().pid;
        // With no samples, hrSWOSIndex is not written at all.
        out.add(columns.os_index, Value::integer(os_pid));
    }
    // Rows in process id order: the writer has nothing to sort.
    for (const auto& s : samples) {
        const std::uint32_t suffix[] = {static_cast<std::uint32_t>(s.pid)};
        Value run_cells[] = {
            Value::integer(s.pid),
            text(s.name, run_name_limit),
            Value::object_identifier(unknown_product_id),
            text(s.path, path_limit),
            text(s.parameters, parameters_limit),
            Value::integer(s.pid == os_pid ? run_type_operating_system : s.run_type),
            Value::integer(s.run_status),
        };
        run.add(out, suffix, std::span(run_cells));
        // Memory is served in KiB, rounded down: 10,485,760 octets give 10240.
        Value perf_cells[] = {capped(s.cpu_time), capped(s.memory / 1024)};
        perf.add(out, suffix, std::span(perf_cells));
    }
    // Builds the snapshot from what the writer collected.
    return std::move(out).build();
}

} // namespace quarvel::agent::software

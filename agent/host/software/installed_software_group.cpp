/*
 * Builds and publishes the served installed-software instances. load_installed_software_columns
 * checks the MIB's hrSWInstalledTable against the five expected columns and resolves the two
 * scalars and the group's layout. build_installed_software_table writes both time stamps and one
 * row per product into a snapshot. InstalledSoftwareGroup starts from an empty snapshot, and on
 * each publish normalizes a scan and moves the last change only when rows_changed finds a
 * difference.
 */
#include "agent/host/software/installed_software_group.hpp"

#include <algorithm>
#include <string>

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

constexpr std::array<table::ExpectedColumn, 5> installed_columns{{
    {"hrSWInstalledIndex", BaseSyntax::Integer},
    {"hrSWInstalledName", BaseSyntax::OctetString},
    {"hrSWInstalledID", BaseSyntax::ObjectIdentifier},
    {"hrSWInstalledType", BaseSyntax::Integer},
    {"hrSWInstalledDate", BaseSyntax::OctetString},
}};

constexpr std::size_t installed_name_limit = 64;

// Whether the served rows differ: another count, or another identity or label in some row. A
// date alone is no change.
bool rows_changed(const std::vector<InstalledProduct>& before,
                  const std::vector<InstalledProduct>& after) {
    // ranges::equal also fails when the lengths differ, so an added or removed product counts as a
    // change. Comparing labels makes a version change count as well, while the type and date are
    // ignored.
    return !std::ranges::equal(before, after, [](const auto& left, const auto& right) {
        return left.identity == right.identity && label(left) == label(right);
    });
}

ProviderDescriptor installed_descriptor() {
    return builtin::descriptor("host-resources-installed-software",
                               builtin::BuiltinGroup::InstalledSoftware);
}

} // namespace

ManagedResult<InstalledSoftwareColumns>
load_installed_software_columns(const mib::MibRegistry& mibs) {
    QUARVEL_TRY_ASSIGN(const auto schema, table::TableSchema::from_mib(
                                              mibs, "HOST-RESOURCES-MIB::hrSWInstalledTable"));
    // Refuses a MIB whose table does not match installed_columns, so checked_column_oids below
    // yields the five column OIDs that the values are written against.
    QUARVEL_TRY(table::validate_table(schema, "hrSWInstalledIndex", installed_columns));
    QUARVEL_TRY_ASSIGN(auto last_change, scalar_oid(mibs, "hrSWInstalledLastChange"));
    QUARVEL_TRY_ASSIGN(auto last_update_time, scalar_oid(mibs, "hrSWInstalledLastUpdateTime"));
    QUARVEL_TRY_ASSIGN(auto layout, resolve_layout(mibs, installed_descriptor()));
    return InstalledSoftwareColumns{
        .last_change = std::move(last_change),
        .last_update_time = std::move(last_update_time),
        .installed = table::checked_column_oids(schema, installed_columns),
        .layout = std::move(layout),
    };
}

ManagedResult<SnapshotTable>
build_installed_software_table(const InstalledSoftwareColumns& columns,
                               const std::vector<InstalledProduct>& products,
                               std::uint32_t last_change, std::uint32_t now) {
    QUARVEL_TRY_ASSIGN(auto rows, TableRows::bind(*columns.layout, columns.installed));
    SnapshotTable::Writer out(columns.layout);
    out.add(columns.last_change, Value::time_ticks(last_change));
    out.add(columns.last_update_time, Value::time_ticks(now));
    std::uint32_t row = 0;
    for (const auto& product : products) {
        ++row;
        // The label is cut to 64 octets by truncate_utf8, so a long name and version is served
        // shortened.
        const auto name = label(product);
        Value values[] = {
            Value::integer(static_cast<std::int32_t>(row)),
            Value::octet_string(snmp::truncate_utf8(name, installed_name_limit)),
            Value::object_identifier(unknown_product_id),
            Value::integer(product.type),
            Value::octet_string(product.date),
        };
        const std::uint32_t suffix[] = {row};
        rows.add(out, suffix, std::span(values));
    }
    return std::move(out).build();
}

ManagedResult<std::shared_ptr<InstalledSoftwareGroup>>
InstalledSoftwareGroup::create(InstalledSoftwareColumns columns) {
    QUARVEL_TRY_ASSIGN(auto first, build_installed_software_table(columns, {}, 0, 0));
    auto tables =
        std::make_shared<RefreshedTableProvider>(installed_descriptor(), std::move(first));
    return std::make_shared<InstalledSoftwareGroup>(std::move(columns), std::move(tables));
}

InstalledSoftwareGroup::InstalledSoftwareGroup(InstalledSoftwareColumns columns,
                                               std::shared_ptr<RefreshedTableProvider> tables)
    : columns_(std::move(columns)), tables_(std::move(tables)) {}

ManagedResult<void> InstalledSoftwareGroup::publish(std::vector<InstalledProduct> products,
                                                    std::uint32_t now) {
    QUARVEL_TRY_ASSIGN(auto normalized, normalize_installed_products(std::move(products)));
    // Both lists are normalized, so only a difference in served rows moves the time; otherwise the
    // earlier last change is carried into the new table.
    const auto last_change = rows_changed(products_, normalized) ? now : last_change_;
    QUARVEL_TRY_ASSIGN(auto table,
                       build_installed_software_table(columns_, normalized, last_change, now));
    QUARVEL_TRY(tables_->publish(std::move(table)));
    // The state changes only after the provider has accepted the table, so a failed normalize,
    // build or publish keeps the next comparison against what is still served.
    products_ = std::move(normalized);
    last_change_ = last_change;
    return {};
}

} // namespace quarvel::agent::software

/*
 * Builds the interfaces group from a first collection, then republishes it when a later collection
 * differs. create resolves the ifNumber scalar and the readable columns of both tables. It builds
 * the first snapshot with no previous row states at tick 0 and passes its values to a
 * RefreshedTableProvider that filters them with visible. publish rebuilds against the stored row
 * states and publishes the values. Only after that does it replace the stored states and samples,
 * so on any failure they still match what is served.
 */
#include "agent/network/interfaces/interfaces_group.hpp"

#include <ranges>

#include "agent/framework/builtin.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::interfaces {
namespace {

ManagedResult<std::vector<table::TableColumn>> readable_columns(const mib::MibRegistry& mibs,
                                                                std::string_view table_name) {
    QUARVEL_TRY_ASSIGN(auto schema, table::TableSchema::from_mib(mibs, table_name));
    // Unreadable columns are removed in place, and the rest keep their schema order.
    std::erase_if(schema.columns,
                  [](const table::TableColumn& column) { return !column.readable; });
    return std::move(schema.columns);
}

// Counter64 instances exist for every version but SNMPv1.
bool visible(const RequestContext& context, const snmp::Value& value) {
    // The only value hidden is a Counter64 answered to a v1 request.
    return value.kind() != snmp::ValueKind::Counter64 || context.version != snmp::SnmpVersion::V1;
}

} // namespace

ManagedResult<std::shared_ptr<InterfacesGroup>>
InterfacesGroup::create(const mib::MibRegistry& mibs, std::vector<InterfaceSample> samples) {
    auto if_number = mibs.resolve_oid("RFC1213-MIB::ifNumber");
    if (!if_number) {
        return std::unexpected(ManagedObjectError::schema(if_number.error().message()));
    }
    auto descriptor = builtin::descriptor("mib2-interfaces", builtin::BuiltinGroup::Interfaces);
    InterfaceColumns columns;
    QUARVEL_TRY_ASSIGN(columns.if_table, readable_columns(mibs, "RFC1213-MIB::ifTable"));
    QUARVEL_TRY_ASSIGN(columns.if_x_table, readable_columns(mibs, "IF-MIB::ifXTable"));
    QUARVEL_TRY_ASSIGN(columns.layout, resolve_layout(mibs, descriptor));
    // ifNumber is a scalar, so its single instance is the object OID with a trailing 0.
    auto if_number_oid = if_number->appended(0);
    // `samples` is passed as an lvalue, so it is copied here, and the original is stored in the
    // group below for later comparisons.
    QUARVEL_TRY_ASSIGN(auto first, build_snapshot(if_number_oid, columns, samples, nullptr, 0));
    auto tables = std::make_shared<RefreshedTableProvider>(std::move(descriptor),
                                                           std::move(first.values), visible);
    return std::make_shared<InterfacesGroup>(std::move(if_number_oid), std::move(columns),
                                             std::move(tables), std::move(first.row_states),
                                             std::move(samples));
}

InterfacesGroup::InterfacesGroup(snmp::Oid if_number_oid, InterfaceColumns columns,
                                 std::shared_ptr<RefreshedTableProvider> tables,
                                 InterfaceRowStates row_states,
                                 std::vector<InterfaceSample> samples)
    : if_number_oid_(std::move(if_number_oid)), columns_(std::move(columns)),
      tables_(std::move(tables)), row_states_(std::move(row_states)), samples_(std::move(samples)) {
}

ManagedResult<void> InterfacesGroup::publish(std::vector<InterfaceSample> samples,
                                             std::uint32_t now) {
    // Nothing changed: the served table is the one these samples build, time stamps included.
    if (samples == samples_) {
        // The comparison runs element by element, so the same interfaces listed in another order
        // still cause a rebuild.
        return {};
    }
    QUARVEL_TRY_ASSIGN(auto next,
                       build_snapshot(if_number_oid_, columns_, samples, &row_states_, now));
    // If the provider refuses the values, this returns before row_states_ and samples_ change, so
    // the next publish builds against the states of the table still served.
    QUARVEL_TRY(tables_->publish(std::move(next.values)));
    row_states_ = std::move(next.row_states);
    samples_ = std::move(samples);
    return {};
}

} // namespace quarvel::agent::interfaces

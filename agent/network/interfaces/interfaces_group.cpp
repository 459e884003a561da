#include "agent/network/interfaces/interfaces_group.hpp"

#include <ranges>

#include "agent/framework/builtin.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::interfaces {
namespace {

ManagedResult<std::vector<table::TableColumn>> readable_columns(const mib::MibRegistry& mibs,
                                                                std::string_view table_name) {
    QUARVEL_TRY_ASSIGN(auto schema, table::TableSchema::from_mib(mibs, table_name));
    std::erase_if(schema.columns,
                  [](const table::TableColumn& column) { return !column.readable; });
    return std::move(schema.columns);
}

} // namespace

ManagedResult<std::shared_ptr<InterfacesGroup>>
InterfacesGroup::create(const mib::MibRegistry& mibs, std::vector<InterfaceSample> samples,
                        std::uint32_t now) {
    auto if_number = mibs.resolve_oid("RFC1213-MIB::ifNumber");
    if (!if_number) {
        return std::unexpected(ManagedObjectError::schema(if_number.error().message()));
    }
    InterfaceColumns columns;
    QUARVEL_TRY_ASSIGN(columns.if_table, readable_columns(mibs, "RFC1213-MIB::ifTable"));
    QUARVEL_TRY_ASSIGN(columns.if_x_table, readable_columns(mibs, "IF-MIB::ifXTable"));
    QUARVEL_TRY_ASSIGN(columns.layout, resolve_layout(mibs, group_descriptor()));
    auto if_number_oid = if_number->appended(0);
    QUARVEL_TRY_ASSIGN(auto first, build_snapshot(if_number_oid, columns, samples, nullptr, now));
    return std::make_shared<InterfacesGroup>(std::move(if_number_oid), std::move(columns),
                                             std::move(first), std::move(samples));
}

ProviderDescriptor InterfacesGroup::group_descriptor() {
    return builtin::descriptor("mib2-interfaces", builtin::BuiltinGroup::Interfaces);
}

InterfacesGroup::InterfacesGroup(snmp::Oid if_number_oid, InterfaceColumns columns,
                                 InterfaceSnapshot first, std::vector<InterfaceSample> samples)
    : descriptor_(group_descriptor()), if_number_oid_(std::move(if_number_oid)),
      columns_(std::move(columns)), table_(std::move(first.values)),
      row_states_(std::move(first.row_states)), samples_(std::move(samples)) {}

void InterfacesGroup::set_registration(RegistrationHandle handle) {
    table_.set_registration(std::move(handle));
}

ManagedResult<void> InterfacesGroup::publish(std::vector<InterfaceSample> samples,
                                             std::uint32_t now) {
    // Nothing changed: the served table is the one these samples build, time stamps included.
    if (samples == samples_) {
        return {};
    }
    QUARVEL_TRY_ASSIGN(auto next,
                       build_snapshot(if_number_oid_, columns_, samples, &row_states_, now));
    QUARVEL_TRY(table_.publish(std::move(next.values)));
    row_states_ = std::move(next.row_states);
    samples_ = std::move(samples);
    return {};
}

ManagedResult<std::vector<snmp::Oid>> InterfacesGroup::instance_oids() const {
    const auto current = table_.current();
    const auto oids = current->oids();
    return std::vector<snmp::Oid>(oids.begin(), oids.end());
}

ManagedResult<std::optional<snmp::Value>> InterfacesGroup::get(const RequestContext& context,
                                                               const snmp::Oid& oid) const {
    const auto current = table_.current();
    const auto* value = current->find(oid);
    if (value == nullptr || !serves(context, *value)) {
        return std::nullopt;
    }
    return *value;
}

bool InterfacesGroup::serves(const RequestContext& context, const snmp::Value& value) const {
    return value.kind() != snmp::ValueKind::Counter64 || context.version != snmp::SnmpVersion::V1;
}

} // namespace quarvel::agent::interfaces

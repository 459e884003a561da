#include "agent/security/usm/usm_user_table.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "agent/framework/builtin.hpp"
#include "agent/security/usm/usm_user_columns.hpp"
#include "agent/security/usm/usm_user_index.hpp"
#include "agent/security/usm/usm_user_protocols.hpp"
#include "mib/text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::usm {
namespace {

struct ExpectedColumn {
    std::string_view name;
    mib::BaseSyntax base;
};

constexpr std::array<ExpectedColumn, 11> expected_columns{{
    {"usmUserSecurityName", mib::BaseSyntax::OctetString},
    {"usmUserCloneFrom", mib::BaseSyntax::ObjectIdentifier},
    {"usmUserAuthProtocol", mib::BaseSyntax::ObjectIdentifier},
    {"usmUserAuthKeyChange", mib::BaseSyntax::OctetString},
    {"usmUserOwnAuthKeyChange", mib::BaseSyntax::OctetString},
    {"usmUserPrivProtocol", mib::BaseSyntax::ObjectIdentifier},
    {"usmUserPrivKeyChange", mib::BaseSyntax::OctetString},
    {"usmUserOwnPrivKeyChange", mib::BaseSyntax::OctetString},
    {"usmUserPublic", mib::BaseSyntax::OctetString},
    {"usmUserStorageType", mib::BaseSyntax::Integer},
    {"usmUserStatus", mib::BaseSyntax::Integer},
}};

ManagedResult<std::vector<snmp::Oid>> readable_columns(const table::TableSchema& schema) {
    const bool octet_indexes =
        schema.indexes.size() == 2 &&
        std::ranges::all_of(schema.indexes, [](const table::TableIndex& index) {
            return index.base == mib::BaseSyntax::OctetString;
        });
    if (!octet_indexes) {
        return std::unexpected(ManagedObjectError::schema(
            "usmUserTable requires engine-ID and user-name OCTET STRING indexes"));
    }
    std::vector<const table::TableColumn*> readable;
    for (const auto& column : schema.columns) {
        if (column.readable) {
            readable.push_back(&column);
        }
    }
    if (readable.size() != expected_columns.size()) {
        return std::unexpected(
            ManagedObjectError::schema("usmUserTable has an unexpected column count"));
    }
    std::vector<snmp::Oid> columns;
    for (std::size_t i = 0; i < readable.size(); ++i) {
        const auto& column = *readable[i];
        if (!mib::equals_folded(column.name, expected_columns[i].name) ||
            column.base != expected_columns[i].base) {
            return std::unexpected(ManagedObjectError::schema(
                fmt::format("unexpected usmUserTable column {}", column.name)));
        }
        columns.push_back(column.oid);
    }
    return columns;
}

// The values of one row, in column order.
std::array<snmp::Value, 11> row_values(const UsmRow& row) {
    const auto empty = snmp::Value::octet_string(snmp::Bytes{});
    return {
        snmp::Value::octet_string(row.name),
        snmp::Value::object_identifier(snmp::Oid{0, 0}),
        snmp::Value::object_identifier(auth_protocol_oid(row.security)),
        empty,
        empty,
        snmp::Value::object_identifier(priv_protocol_oid(row.security)),
        empty,
        empty,
        snmp::Value::octet_string(row.public_octets),
        snmp::Value::integer(std::to_underlying(row.storage_type)),
        snmp::Value::integer(std::to_underlying(row.status)),
    };
}

} // namespace

UsmUserTableProvider::UsmUserTableProvider(ProviderDescriptor descriptor, table::TableSchema schema,
                                           snmp::Oid spin_lock_oid,
                                           std::shared_ptr<UsmUserStore> store)
    : descriptor_(std::move(descriptor)), schema_(std::move(schema)),
      spin_lock_oid_(std::move(spin_lock_oid)), store_(std::move(store)) {
    for (const auto& column : schema_.columns) {
        if (column.readable) {
            columns_.push_back(column.oid);
        }
    }
}

ManagedResult<std::shared_ptr<UsmUserTableProvider>>
UsmUserTableProvider::create(const mib::MibRegistry& mib, bool enabled,
                             std::shared_ptr<UsmUserStore> store) {
    if (!enabled) {
        return nullptr;
    }
    std::set<std::string> guard;
    QUARVEL_TRY_ASSIGN(auto schema, table::TableSchema::from_mib_inner(
                                        mib, "SNMP-USER-BASED-SM-MIB::usmUserTable", guard));
    QUARVEL_TRY(readable_columns(schema));
    auto spin_lock = mib.resolve_oid("SNMP-USER-BASED-SM-MIB::usmUserSpinLock");
    if (!spin_lock) {
        return std::unexpected(ManagedObjectError::schema(spin_lock.error().message()));
    }
    return std::make_shared<UsmUserTableProvider>(
        builtin::descriptor("usm-users", builtin::BuiltinGroup::UsmUsers), std::move(schema),
        spin_lock->appended(0), std::move(store));
}

ManagedResult<SnapshotTable> UsmUserTableProvider::instances(const UsmUserState& state) const {
    SnapshotTable::Builder out;
    out.reserve(1 + columns_.size() * state.users.size());
    out.add(spin_lock_oid_, snmp::Value::integer(state.spin_lock));
    const auto& engine_id = store_->engine_id();
    for (const auto& [name, row] : state.users) {
        const std::array<table::IndexValue, 2> index{
            table::index_value::OctetString{engine_id},
            table::index_value::OctetString{snmp::Bytes(name.begin(), name.end())},
        };
        QUARVEL_TRY_ASSIGN(auto suffix, schema_.encode_index(index));
        auto values = row_values(row);
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            out.add(columns_[i].appended(suffix), std::move(values[i]));
        }
    }
    return std::move(out).build();
}

ManagedResult<std::shared_ptr<const SnapshotTable>> UsmUserTableProvider::table() const {
    return snapshots_.table_of(store_->current(),
                               [this](const UsmUserState& state) { return instances(state); });
}

std::optional<UsmInstance> UsmUserTableProvider::decode_instance(const snmp::Oid& oid) const {
    for (const auto& column : columns_) {
        if (!oid.starts_with(column)) {
            continue;
        }
        auto name = decode_row_index(oid.arcs().subspan(column.size()), store_->engine_id(), true);
        if (!name) {
            return std::nullopt;
        }
        return UsmInstance{column.arcs().back(), std::move(*name)};
    }
    return std::nullopt;
}

int UsmUserTableProvider::assignment_priority(const snmp::Oid& oid) const {
    if (oid == spin_lock_oid_) {
        return 0;
    }
    const auto instance = decode_instance(oid);
    if (!instance) {
        return 7;
    }
    switch (instance->column) {
    case column::clone_from:
        return 1;
    case column::priv_protocol:
        return 2;
    case column::auth_protocol:
        return 3;
    case column::auth_key_change:
    case column::own_auth_key_change:
    case column::priv_key_change:
    case column::own_priv_key_change:
        return 4;
    case column::public_octets:
    case column::storage_type:
        return 5;
    case column::status:
        return 6;
    default:
        return 7;
    }
}

} // namespace quarvel::agent::usm

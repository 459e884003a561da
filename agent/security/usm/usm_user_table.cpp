/*
 * Serves usmUserTable and usmUserSpinLock.0 from the user store's current state. create checks the
 * loaded MIB's table shape and resolves the spin lock and the provider layout. table obtains
 * snapshots through snapshots_, which instances fills with every row. decode_instance and
 * assignment_priority parse and order the instance OIDs that prepare_set consumes.
 */
#include "agent/security/usm/usm_user_table.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "agent/framework/builtin.hpp"
#include "agent/framework/table/table_checks.hpp"
#include "agent/framework/table/table_rows.hpp"
#include "agent/security/usm/usm_user_columns.hpp"
#include "agent/security/usm/usm_user_index.hpp"
#include "agent/security/usm/usm_user_protocols.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::usm {
namespace {

// The eleven columns and base syntaxes the MIB's readable columns are validated against;
// row_values emits values in this same order.
constexpr std::array<table::ExpectedColumn, 11> expected_columns{{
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
    // Exactly two OCTET STRING indexes are required, engine id then user name, matching what
    // decode_row_index parses.
    const bool octet_indexes =
        schema.indexes.size() == 2 &&
        std::ranges::all_of(schema.indexes, [](const table::TableIndex& index) {
            return index.base == mib::BaseSyntax::OctetString;
        });
    if (!octet_indexes) {
        return std::unexpected(ManagedObjectError::schema(
            "usmUserTable requires engine-ID and user-name OCTET STRING indexes"));
    }
    QUARVEL_TRY(table::validate_readable_columns(schema, expected_columns));
    std::vector<snmp::Oid> columns;
    for (const auto& column : schema.columns) {
        if (column.readable) {
            columns.push_back(column.oid);
        }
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

UsmUserTableProvider::UsmUserTableProvider(ProviderDescriptor descriptor,
                                           std::shared_ptr<const InstanceLayout> layout,
                                           table::TableSchema schema, snmp::Oid spin_lock_oid,
                                           std::shared_ptr<UsmUserStore> store)
    : descriptor_(std::move(descriptor)), schema_(std::move(schema)),
      spin_lock_oid_(std::move(spin_lock_oid)), store_(std::move(store)),
      layout_(std::move(layout)) {
    // Only readable columns are kept, so an instance of a non-readable column fails
    // decode_instance and therefore fails a SET with noCreation.
    for (const auto& column : schema_.columns) {
        if (column.readable) {
            columns_.push_back(column.oid);
        }
    }
}

ManagedResult<std::shared_ptr<UsmUserTableProvider>>
UsmUserTableProvider::create(const mib::MibRegistry& mib, bool enabled,
                             std::shared_ptr<UsmUserStore> store) {
    // A disabled provider is a success holding null, not an error, so callers must check for null.
    if (!enabled) {
        return nullptr;
    }
    std::set<std::string> guard;
    QUARVEL_TRY_ASSIGN(auto schema, table::TableSchema::from_mib(
                                        mib, "SNMP-USER-BASED-SM-MIB::usmUserTable", guard));
    QUARVEL_TRY(readable_columns(schema));
    // appended(0) gives the scalar instance usmUserSpinLock.0, which both reads and SET bindings
    // use.
    auto spin_lock = mib.resolve_oid("SNMP-USER-BASED-SM-MIB::usmUserSpinLock");
    if (!spin_lock) {
        return std::unexpected(ManagedObjectError::schema(spin_lock.error().message()));
    }
    auto descriptor = builtin::descriptor("usm-users", builtin::BuiltinGroup::UsmUsers);
    QUARVEL_TRY_ASSIGN(auto layout, resolve_layout(mib, descriptor));
    return std::make_shared<UsmUserTableProvider>(std::move(descriptor), std::move(layout),
                                                  std::move(schema), spin_lock->appended(0),
                                                  std::move(store));
}

ManagedResult<SnapshotTable> UsmUserTableProvider::instances(const UsmUserState& state) const {
    // A layout binding failure aborts the whole snapshot.
    QUARVEL_TRY_ASSIGN(auto rows, TableRows::bind(*layout_, columns_));
    SnapshotTable::Writer out(layout_);
    // The spin lock goes into every snapshot, including one with no users.
    out.add(spin_lock_oid_, snmp::Value::integer(state.spin_lock));
    const auto& engine_id = store_->engine_id();
    for (const auto& [name, row] : state.users) {
        // Every row is indexed by the store's engine id, with the name's bytes as the second
        // index.
        const std::array<table::IndexValue, 2> index{
            table::index_value::OctetString{engine_id},
            table::index_value::OctetString{snmp::Bytes(name.begin(), name.end())},
        };
        // An index that cannot be encoded fails the whole snapshot instead of skipping the row.
        QUARVEL_TRY_ASSIGN(auto suffix, schema_.encode_index(index));
        auto values = row_values(row);
        rows.add(out, suffix, std::span(values));
    }
    return std::move(out).build();
}

ManagedResult<std::shared_ptr<const SnapshotTable>> UsmUserTableProvider::table() const {
    // Uses the state current at the call; snapshots_ decides when instances runs for it.
    return snapshots_.table_of(store_->current(),
                               [this](const UsmUserState& state) { return instances(state); });
}

std::optional<UsmInstance> UsmUserTableProvider::decode_instance(const snmp::Oid& oid) const {
    // The first column prefix that matches decides the outcome, so a matching column with a bad
    // suffix returns nothing without trying the others.
    for (const auto& column : columns_) {
        if (!oid.starts_with(column)) {
            continue;
        }
        auto name = decode_row_index(oid.arcs().subspan(column.size()), store_->engine_id(), true);
        if (!name) {
            return std::nullopt;
        }
        // The column number is the last arc of the column OID, which is what the column constants
        // in assignment_priority are compared against.
        return UsmInstance{column.arcs().back(), std::move(*name)};
    }
    return std::nullopt;
}

// Returns 0 for the spin lock and 7 for anything that is not a readable column instance, including
// usmUserSecurityName. Such OIDs sort last, so errors from valid bindings are reported before
// their noCreation.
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

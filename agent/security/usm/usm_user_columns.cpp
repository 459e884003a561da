/*
 * Applies one SET binding to one row of a working copy of the users, with apply_column dispatching
 * by column number. Each rule checks the value's type first and fails with an SNMP error status
 * and the binding's position. Both key-change column pairs share apply_key_change through
 * KeyColumn, and both protocol columns share apply_protocol through ProtocolColumn. Clone-from
 * copies a source row's material, access and clone record, and later key changes and disables
 * extend that record so the managed block can replay them. A status binding is only validated and
 * recorded in the pending row.
 */
#include "agent/security/usm/usm_user_columns.hpp"

#include "agent/config/usm_user_config.hpp"
#include "agent/core/row_values.hpp"
#include "agent/security/usm/usm_user_index.hpp"
#include "agent/security/usm/usm_user_protocols.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::usm {
namespace {

using snmp::ErrorStatus;

constexpr std::size_t max_public_octets = 32;

ManagedResult<void> fail(const ColumnBinding& binding, ErrorStatus status, std::string message) {
    return std::unexpected(set_error(status, binding.position, std::move(message)));
}

// The differences between the authentication and the privacy KeyChange columns.
struct KeyColumn {
    // The column number of the Own variant; only that one demands an active row.
    std::uint32_t own_column;
    std::string_view requires_octets;
    std::string_view own_requires_active;
    std::string_view invalid_length;
    // These member pointers let one function apply the change to the right key, record it in the
    // right persistence list and set the right ready flag.
    snmp::Result<void> (snmp::AgentUsmSecurityMaterial::*apply)(std::span<const std::uint8_t>);
    std::vector<snmp::SecretBytes> ClonePersistence::*changes;
    bool UsmRow::*ready;
    bool privacy;
};

const KeyColumn auth_key_column{
    column::own_auth_key_change,
    "auth key change requires octets",
    "own auth key can only change on an active row",
    "invalid auth key-change length",
    &snmp::AgentUsmSecurityMaterial::apply_auth_key_change,
    &ClonePersistence::auth_key_changes,
    &UsmRow::auth_key_ready,
    false,
};

const KeyColumn priv_key_column{
    column::own_priv_key_change,
    "privacy key change requires octets",
    "own privacy key can only change on an active row",
    "invalid privacy key-change length",
    &snmp::AgentUsmSecurityMaterial::apply_privacy_key_change,
    &ClonePersistence::priv_key_changes,
    &UsmRow::priv_key_ready,
    true,
};

ManagedResult<void> apply_key_change(const SetScope& scope, UsmRow& row, const KeyColumn& key,
                                     const ColumnBinding& binding) {
    // The own-column check comes first, so a request from another user gets noAccess before any
    // value check.
    QUARVEL_TRY(enforce_own_column(scope.context, row.name, binding.column, binding.position));
    const auto* octets = binding.value.get_if<snmp::value::OctetString>();
    if (octets == nullptr) {
        return fail(binding, ErrorStatus::WrongType, std::string(key.requires_octets));
    }
    if (binding.column == key.own_column && row.status != RowStatus::active) {
        return fail(binding, ErrorStatus::InconsistentValue, std::string(key.own_requires_active));
    }
    // With no keys, or a privacy change on a row without privacy, the binding succeeds without
    // changing anything.
    const auto& keys = row.security.keys;
    if (!keys || (key.privacy && !keys->priv_protocol)) {
        return {};
    }
    // A key change needs a cloned row to act on; within one SET, clone-from is assigned earlier,
    // so a new row is ready by now.
    if (!row.cloned) {
        return fail(binding, ErrorStatus::InconsistentName, "row has not been cloned");
    }
    // A false result means the material rejected the change value, reported as wrongLength.
    if (!(row.security.*key.apply)(octets->octets)) {
        return fail(binding, ErrorStatus::WrongLength, std::string(key.invalid_length));
    }
    // The change is kept so that reloading can replay it on the clone source's keys.
    if (row.clone_persistence) {
        ((*row.clone_persistence).*key.changes).emplace_back(octets->octets);
    }
    row.*key.ready = true;
    return {};
}

ManagedResult<void> apply_clone_from(const SetScope& scope, UsmUsers& users, UsmRow& row,
                                     const ColumnBinding& binding) {
    const auto* oid = binding.value.get_if<snmp::Oid>();
    if (oid == nullptr) {
        return fail(binding, ErrorStatus::WrongType, "clone-from requires an OID");
    }
    // The source must be an instance of usmUserSecurityName: the arcs after that column's prefix
    // must decode as a row index of this engine.
    const auto prefix = scope.security_name_column.size();
    std::optional<std::string> source_name;
    if (oid->starts_with(scope.security_name_column)) {
        source_name = decode_row_index(oid->arcs().subspan(prefix), scope.store.engine_id(), false);
    }
    if (!source_name) {
        return fail(binding, ErrorStatus::InconsistentName, "clone-from row does not exist");
    }
    const auto source = users.find(*source_name);
    if (source == users.end() || source->second.status != RowStatus::active) {
        return fail(binding, ErrorStatus::InconsistentName, "clone-from row is not active");
    }
    // Clone-from takes effect once; on a row already cloned, only the source checks above apply
    // and nothing is copied.
    if (row.cloned) {
        return {};
    }
    const auto& from = source->second;
    // The managed block names the root of the clone chain; the loader must find it again.
    const auto& root = from.clone_persistence ? from.clone_persistence->source : from.name;
    // The row's name and the root must survive being written to and read back from the
    // configuration format, or the clone could not be reloaded.
    if (auto read_back = config::read_clone_source(row.name, root);
        !read_back || *read_back != root) {
        return fail(binding, ErrorStatus::WrongValue,
                    "clone source does not read back unchanged from the configuration file");
    }
    row.security = from.security;
    row.access = from.access;
    // A clone of a clone inherits its source's record, so the root and all earlier key changes
    // carry over.
    if (from.clone_persistence) {
        row.clone_persistence = from.clone_persistence;
    } else {
        row.clone_persistence.emplace().source = from.name;
    }
    // Without a configuration file a clone cannot outlive the process, so it is volatile.
    row.storage_type = scope.store.config_file() != nullptr ? StorageType::non_volatile
                                                            : StorageType::volatile_storage;
    // All three flags are set together, so key changes later in the same SET can act on the new
    // row.
    row.cloned = row.auth_key_ready = row.priv_key_ready = true;
    return {};
}

// Returns false when the material refuses to drop authentication; a success is recorded so that
// reloading disables it again.
bool disable_authentication(UsmRow& row) {
    if (!row.security.disable_authentication()) {
        return false;
    }
    if (row.clone_persistence) {
        row.clone_persistence->auth_disabled = true;
    }
    return true;
}

// Dropping privacy cannot fail here, so this always reports success.
bool disable_privacy(UsmRow& row) {
    row.security.disable_privacy();
    if (row.clone_persistence) {
        row.clone_persistence->priv_disabled = true;
    }
    return true;
}

// The differences between the two protocol columns.
struct ProtocolColumn {
    std::string_view requires_oid;
    std::string_view unsupported;
    std::string_view only_disable;
    bool (*supported)(const snmp::Oid&);
    snmp::Oid (*current)(const snmp::AgentUsmSecurityMaterial&);
    snmp::Oid (*none)();
    // Authentication goes only once privacy is off; privacy goes whenever it is on.
    bool (*may_disable)(const UsmRow&);
    bool (*disable)(UsmRow&);
};

const ProtocolColumn auth_protocol_column{
    "auth protocol requires an OID",
    "unsupported auth protocol",
    "auth protocol can only be disabled or inherited by cloning",
    &is_auth_protocol_oid,
    &auth_protocol_oid,
    &no_auth_protocol_oid,
    [](const UsmRow& row) { return row.security.keys && !row.security.keys->priv_protocol; },
    &disable_authentication,
};

const ProtocolColumn priv_protocol_column{
    "privacy protocol requires an OID",
    "unsupported privacy protocol",
    "privacy protocol can only be disabled or inherited by cloning",
    &is_priv_protocol_oid,
    &priv_protocol_oid,
    &no_priv_protocol_oid,
    [](const UsmRow& row) { return row.security.keys && row.security.keys->priv_protocol; },
    &disable_privacy,
};

// The row's own protocol changes nothing; the "none" protocol switches it off where allowed.
ManagedResult<void> apply_protocol(UsmRow& row, const ProtocolColumn& protocol,
                                   const ColumnBinding& binding) {
    const auto* oid = binding.value.get_if<snmp::Oid>();
    if (oid == nullptr) {
        return fail(binding, ErrorStatus::WrongType, std::string(protocol.requires_oid));
    }
    if (!protocol.supported(*oid)) {
        return fail(binding, ErrorStatus::WrongValue, std::string(protocol.unsupported));
    }
    // Writing the current protocol is a no-op that succeeds.
    if (*oid == protocol.current(row.security)) {
        return {};
    }
    // Any other supported protocol, or "none" where may_disable refuses, is inconsistentValue: a
    // row gains protocols only by cloning.
    if (*oid != protocol.none() || !protocol.may_disable(row)) {
        return fail(binding, ErrorStatus::InconsistentValue, std::string(protocol.only_disable));
    }
    if (!protocol.disable(row)) {
        return fail(binding, ErrorStatus::InconsistentValue, "cannot disable authentication");
    }
    return {};
}

ManagedResult<void> apply_public(UsmRow& row, const ColumnBinding& binding) {
    const auto* octets = binding.value.get_if<snmp::value::OctetString>();
    if (octets == nullptr) {
        return fail(binding, ErrorStatus::WrongType, "public value requires octets");
    }
    // 32 octets are accepted; 33 fail with wrongLength.
    if (octets->octets.size() > max_public_octets) {
        return fail(binding, ErrorStatus::WrongLength, "public value exceeds 32 octets");
    }
    row.public_octets = octets->octets;
    return {};
}

ManagedResult<void> apply_storage_type(const SetScope& scope, UsmRow& row,
                                       const ColumnBinding& binding) {
    const auto* number = binding.value.get_if<snmp::value::Integer>();
    if (number == nullptr) {
        return fail(binding, ErrorStatus::WrongType, "storage type requires Integer32");
    }
    // Permanent is the configured rows' type, set at build time, and no request can change it.
    if (row.storage_type == StorageType::permanent) {
        return fail(binding, ErrorStatus::WrongValue,
                    "permanent configured rows cannot change storage type");
    }
    const bool file_backed = scope.store.config_file() != nullptr;
    const auto requested = storage_type_from(number->value);
    // With a file, volatile and nonVolatile are both accepted; without one, only volatile is, so a
    // nonVolatile request fails with wrongValue.
    if (file_backed) {
        if (requested != StorageType::volatile_storage && requested != StorageType::non_volatile) {
            return fail(binding, ErrorStatus::WrongValue,
                        "config-backed rows support volatile or non-volatile requests");
        }
        // The file holds every cloned row, so a volatile request is stored as nonVolatile.
        row.storage_type = StorageType::non_volatile;
        return {};
    }
    if (requested != StorageType::volatile_storage) {
        return fail(binding, ErrorStatus::WrongValue,
                    "dynamic rows require file-backed configuration for non-volatile storage");
    }
    row.storage_type = StorageType::volatile_storage;
    return {};
}

// Only checks the requested transition and stores it in the pending row; the row's status is not
// touched here.
ManagedResult<void> record_status(PendingRow& pending, const ColumnBinding& binding) {
    const auto* number = binding.value.get_if<snmp::value::Integer>();
    if (number == nullptr) {
        return fail(binding, ErrorStatus::WrongType, "row status requires Integer32");
    }
    const auto requested = requested_status_from(number->value);
    if (!requested) {
        return fail(binding, ErrorStatus::WrongValue, "invalid RowStatus transition");
    }
    pending.requested_status = requested;
    return {};
}

} // namespace

ManagedObjectError set_error(snmp::ErrorStatus status, std::uint32_t position,
                             std::string message) {
    return ManagedObjectError::set_failed(std::move(message), status, position);
}

ManagedResult<void> enforce_own_column(const RequestContext& context, std::string_view user_name,
                                       std::uint32_t column, std::uint32_t position) {
    // Every other column passes; the check covers only the two Own KeyChange columns.
    if (column != column::own_auth_key_change && column != column::own_priv_key_change) {
        return {};
    }
    // A request without a security name fails with noAccess, as does one from a user other than
    // the row's.
    if (!context.security_name) {
        return std::unexpected(
            set_error(ErrorStatus::NoAccess, position, "own-key column requires USM"));
    }
    if (*context.security_name != user_name) {
        return std::unexpected(
            set_error(ErrorStatus::NoAccess, position, "own-key column requires the indexed user"));
    }
    return {};
}

ManagedResult<void> apply_column(const SetScope& scope, UsmUsers& users, const std::string& name,
                                 PendingRow& pending, const ColumnBinding& binding) {
    auto& row = users.at(name);
    // Columns outside 3 to 13 reach the default and fail with noCreation; the security name is the
    // one listed column that can never be written.
    switch (binding.column) {
    case column::security_name:
        return fail(binding, ErrorStatus::NotWritable, "security name is read-only");
    case column::clone_from:
        return apply_clone_from(scope, users, row, binding);
    case column::auth_protocol:
        return apply_protocol(row, auth_protocol_column, binding);
    case column::auth_key_change:
    case column::own_auth_key_change:
        return apply_key_change(scope, row, auth_key_column, binding);
    case column::priv_protocol:
        return apply_protocol(row, priv_protocol_column, binding);
    case column::priv_key_change:
    case column::own_priv_key_change:
        return apply_key_change(scope, row, priv_key_column, binding);
    case column::public_octets:
        return apply_public(row, binding);
    case column::storage_type:
        return apply_storage_type(scope, row, binding);
    case column::status:
        return record_status(pending, binding);
    default:
        return fail(binding, ErrorStatus::NoCreation, "unknown USM column");
    }
}

} // namespace quarvel::agent::usm

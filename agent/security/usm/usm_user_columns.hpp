#pragma once

// The SET rules of the usmUserTable columns, applied to a private copy of the users, and the
// final RowStatus pass over the rows one SET names.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent/framework/registry/provider.hpp"
#include "agent/framework/rows/row_status.hpp"
#include "agent/security/usm/usm_user_store.hpp"

namespace quarvel::agent::usm {

// Column numbers: the last arc of each column OID under usmUserEntry.
namespace column {
inline constexpr std::uint32_t security_name = 3;
inline constexpr std::uint32_t clone_from = 4;
inline constexpr std::uint32_t auth_protocol = 5;
inline constexpr std::uint32_t auth_key_change = 6;
inline constexpr std::uint32_t own_auth_key_change = 7;
inline constexpr std::uint32_t priv_protocol = 8;
inline constexpr std::uint32_t priv_key_change = 9;
inline constexpr std::uint32_t own_priv_key_change = 10;
inline constexpr std::uint32_t public_octets = 11;
inline constexpr std::uint32_t storage_type = 12;
inline constexpr std::uint32_t status = 13;
} // namespace column

using UsmUsers = decltype(UsmUserState::users);

// What one SET asks of each user name it names.
using PendingUsmRows = std::map<std::string, PendingRow, std::less<>>;

// One binding addressed to a row.
struct ColumnBinding {
    std::uint32_t column = 0;
    const snmp::Value& value;
    std::uint32_t position = 0;
};

// What the column rules read besides the users.
struct SetScope {
    const UsmUserStore& store;
    const RequestContext& context;
    // usmUserSecurityName, whose instances usmUserCloneFrom points at.
    const snmp::Oid& security_name_column;
};

ManagedObjectError set_error(snmp::ErrorStatus status, std::uint32_t position, std::string message);

// The Own KeyChange columns may be written only by the row's own USM user.
ManagedResult<void> enforce_own_column(const RequestContext& context, std::string_view user_name,
                                       std::uint32_t column, std::uint32_t position);

// Applies one binding to the row `name`, which is in `users`.
ManagedResult<void> apply_column(const SetScope& scope, UsmUsers& users, const std::string& name,
                                 PendingRow& pending, const ColumnBinding& binding);

// Settles the RowStatus of every pending row, in name order.
ManagedResult<void> apply_pending_statuses(UsmUsers& users, const PendingUsmRows& pending);

} // namespace quarvel::agent::usm

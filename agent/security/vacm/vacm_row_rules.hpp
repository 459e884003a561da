#pragma once

// The per-value rules of a SET of the VACM tables: administrative texts, storage types and the
// RowStatus outcome of a row once every binding of the SET has been applied.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent/core/managed_object_error.hpp"
#include "agent/core/row_values.hpp"
#include "snmp/pdu.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent::vacm {

// Why a value or row is refused; the SET names the binding's position.
struct Refusal {
    std::string message;
    snmp::ErrorStatus status;
};

template <typename T>
using RuleResult = std::expected<T, Refusal>;

// The refusal as the SET failure of the binding at 1-based `position`.
ManagedObjectError set_failed_at(const Refusal& refusal, std::uint32_t position);

// An OCTET STRING of `minimum_length` to 32 octets of UTF-8 that the configuration file can hold.
RuleResult<std::string> admin_string(const snmp::Value& value, std::size_t minimum_length,
                                     std::string_view label);

// A vacmGroupName value: an admin string of 1 to 32 octets that the configuration file reads back
// unchanged (no white space at either end, which the loader trims).
RuleResult<std::string> managed_group_name(const snmp::Value& value);

// Refuses an index text the configuration file cannot hold.
RuleResult<void> storable_index_text(std::string_view text, std::string_view label);

// The storage type a StorageType binding leaves: a file-backed store keeps volatile and
// non-volatile rows as non-volatile, a store without a file only volatile ones.
RuleResult<StorageType> requested_storage(StorageType current, const snmp::Value& value,
                                          bool file_backed);

// The RowStatus value of a RowStatus binding: active, notInService, createAndGo, createAndWait
// or destroy.
RuleResult<RowStatus> requested_row_status(const snmp::Value& value);

} // namespace quarvel::agent::vacm

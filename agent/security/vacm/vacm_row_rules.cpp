/*
 * Checks single SET values of the VACM tables and turns each into a typed result or a Refusal
 * holding a message and an SNMP error status. admin_string checks type, then length, then UTF-8
 * validity, then whether the configuration file can hold the text, so the first failing check
 * decides the status. managed_group_name adds a round trip through the configuration reader.
 * requested_storage and requested_row_status map Integer32 values to StorageType and RowStatus,
 * and set_failed_at adds the binding position when the SET reports a refusal.
 */
#include "agent/security/vacm/vacm_row_rules.hpp"

#include <fmt/format.h>

#include "agent/config/managed_block.hpp"
#include "agent/config/vacm_config.hpp"
#include "agent/framework/rows/row_status.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::vacm {
namespace {

using snmp::ErrorStatus;

// Upper bound on the octet count of an administrative text; the lower bound is each caller's
// minimum_length.
constexpr std::size_t admin_string_limit = 32;

std::unexpected<Refusal> refuse(std::string message, ErrorStatus status) {
    return std::unexpected(Refusal{std::move(message), status});
}

// Shared check: text that check_xml_characters rejects is refused with wrongValue, named by label.
RuleResult<void> storable(std::string_view text, std::string_view label) {
    if (!config::check_xml_characters(text)) {
        return refuse(fmt::format("{} holds characters the configuration file cannot hold", label),
                      ErrorStatus::WrongValue);
    }
    return {};
}

} // namespace

ManagedObjectError set_failed_at(const Refusal& refusal, std::uint32_t position) {
    return ManagedObjectError::set_failed(refusal.message, refusal.status, position);
}

RuleResult<std::string> admin_string(const snmp::Value& value, std::size_t minimum_length,
                                     std::string_view label) {
    const auto* octets = value.get_if<snmp::value::OctetString>();
    if (octets == nullptr) {
        return refuse(fmt::format("{} requires an OCTET STRING", label), ErrorStatus::WrongType);
    }
    const auto size = octets->octets.size();
    // Length counts octets, not characters, so 32 octets can hold fewer than 32 multi-byte UTF-8
    // characters.
    if (size < minimum_length || size > admin_string_limit) {
        return refuse(fmt::format("{} has an invalid length", label), ErrorStatus::WrongLength);
    }
    std::string text(octets->octets.begin(), octets->octets.end());
    if (!snmp::is_valid_utf8(text)) {
        return refuse(fmt::format("{} must contain valid UTF-8", label),
                      ErrorStatus::WrongEncoding);
    }
    QUARVEL_TRY(storable(text, label));
    return text;
}

RuleResult<std::string> managed_group_name(const snmp::Value& value) {
    auto text = admin_string(value, 1, "group name");
    if (!text) {
        return text;
    }
    // Nothing is written; the reader's result is compared with the text, so both a reader failure
    // and any change refuse the value.
    if (auto read_back = config::read_managed_group_name(*text);
        !read_back || *read_back != *text) {
        return refuse("group name does not read back unchanged from the configuration file",
                      ErrorStatus::WrongValue);
    }
    return text;
}

RuleResult<void> storable_index_text(std::string_view text, std::string_view label) {
    return storable(text, label);
}

RuleResult<StorageType> requested_storage(StorageType current, const snmp::Value& value,
                                          bool file_backed) {
    // Permanent storage is checked before the value's type, so a permanent row refuses every
    // StorageType binding with notWritable, even a wrongly typed one.
    if (current == StorageType::permanent) {
        return refuse("permanent VACM storage cannot be changed", ErrorStatus::NotWritable);
    }
    const auto* number = value.get_if<snmp::value::Integer>();
    if (number == nullptr) {
        return refuse("storage type requires Integer32", ErrorStatus::WrongType);
    }
    const auto requested = storage_type_from(number->value);
    // With a configuration file both volatile and non-volatile requests leave non_volatile, e.g. a
    // volatile request yields non_volatile; without a file only volatile passes.
    if (file_backed) {
        if (requested != StorageType::volatile_storage && requested != StorageType::non_volatile) {
            return refuse("file-backed VACM rows support volatile or non-volatile storage",
                          ErrorStatus::WrongValue);
        }
        return StorageType::non_volatile;
    }
    if (requested != StorageType::volatile_storage) {
        return refuse("non-volatile VACM storage requires file-backed configuration",
                      ErrorStatus::WrongValue);
    }
    return StorageType::volatile_storage;
}

RuleResult<RowStatus> requested_row_status(const snmp::Value& value) {
    const auto* number = value.get_if<snmp::value::Integer>();
    if (number == nullptr) {
        return refuse("row status requires Integer32", ErrorStatus::WrongType);
    }
    const auto requested = requested_status_from(number->value);
    if (!requested) {
        return refuse("invalid RowStatus value", ErrorStatus::WrongValue);
    }
    return *requested;
}

} // namespace quarvel::agent::vacm

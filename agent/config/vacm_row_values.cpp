/*
 * Turns the textual values of managed VACM rows into numbers and enums. Each reader trims the
 * text, lower-cases its ASCII letters and looks the word up in a keyword table. Only the security
 * model falls back to a decimal number. A failure is a config error that quotes the lower-cased
 * word.
 */
#include "agent/config/vacm_row_values.hpp"

#include <fmt/format.h>

#include "agent/config/readers.hpp"
#include "snmp/text.hpp"

namespace quarvel::agent::config {
namespace {

constexpr Keyword security_models[] = {{"v1", 1},      {"snmpv1", 1}, {"v2c", 2},
                                       {"snmpv2c", 2}, {"usm", 3},    {"snmpv3", 3}};
// Each level accepts its number or its name, both giving 1 to 3.
constexpr Keyword security_levels[] = {{"1", 1}, {"noauthnopriv", 1}, {"2", 2}, {"authnopriv", 2},
                                       {"3", 3}, {"authpriv", 3}};
// Only volatile and nonVolatile are listed, so a managed row can never read as permanent.
constexpr NamedValue<StorageType> vacm_storage_types[] = {
    {"2", StorageType::volatile_storage},
    {"volatile", StorageType::volatile_storage},
    {"3", StorageType::non_volatile},
    {"nonvolatile", StorageType::non_volatile}};
// Only the three states a stored row can hold are listed.
constexpr NamedValue<RowStatus> row_statuses[] = {
    {"1", RowStatus::active},         {"active", RowStatus::active},
    {"2", RowStatus::not_in_service}, {"notinservice", RowStatus::not_in_service},
    {"3", RowStatus::not_ready},      {"notready", RowStatus::not_ready}};

template <typename Value>
Result<Value> keyword_or_fail(std::string_view text, std::span<const NamedValue<Value>> keywords,
                              std::string_view failure) {
    // Trimming and lower-casing happen once here. For example, " AuthPriv " becomes "authpriv",
    // which gives 3.
    auto word = snmp::lower_ascii(snmp::trim_unicode(text));
    if (auto value = find_keyword<Value>(word, keywords)) {
        return *value;
    }
    // The failure text is the caller's prefix followed directly by the lower-cased word.
    return std::unexpected(Error::config(fmt::format("{}{}", failure, word)));
}

} // namespace

Result<std::int32_t> parse_security_model(std::string_view text, bool allow_any) {
    // Keywords are tried first, then "any", then a number. For example, "USM" gives 3 and "7"
    // gives 7.
    auto word = snmp::lower_ascii(snmp::trim_unicode(text));
    if (auto model = find_keyword(word, security_models)) {
        return *model;
    }
    // "any" is only a word when allowed; otherwise it falls through and fails as a number.
    if (allow_any && word == "any") {
        return 0;
    }
    auto number = parse_integer<std::int32_t>(word);
    if (!number) {
        return std::unexpected(Error::config(fmt::format("invalid securityModel {}", word)));
    }
    // With allow_any false, 0 and negatives are refused; with it true, only negatives are.
    if (*number < (allow_any ? 0 : 1)) {
        return std::unexpected(Error::config(fmt::format("invalid securityModel {}", *number)));
    }
    return *number;
}

Result<std::int32_t> parse_security_level_value(std::string_view text) {
    return keyword_or_fail<std::int32_t>(text, security_levels, "invalid securityLevel ");
}

Result<StorageType> parse_storage_type(std::string_view text) {
    return keyword_or_fail<StorageType>(
        text, vacm_storage_types,
        "managed VACM storageType must be volatile or nonVolatile, received ");
}

Result<RowStatus> parse_row_status(std::string_view text) {
    return keyword_or_fail<RowStatus>(
        text, row_statuses,
        "managed VACM status must be active, notInService, or notReady, received ");
}

} // namespace quarvel::agent::config

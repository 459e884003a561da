/*
 * Turns extend and managedExtend XML elements into extension rows and checks them as a set.
 * parse_extend_entry reads the text attributes, bounds their byte lengths, and maps each keyword
 * attribute to its numeric code through a table of accepted spellings. The order of reads matters
 * because the exec-mode path check and the status default both depend on the command read first.
 * validate_extend_entries then rejects a total count above the maximum, or any token shared among
 * configured and persisted rows.
 */
#include "agent/config/extend_config.hpp"

#include <set>

#include <fmt/format.h>

#include "agent/config/readers.hpp"
#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::config {
namespace {

// The storage code given to every extend row; it is never read from the element.
constexpr std::int32_t permanent_storage = 4;

// The attribute trimmed and lower-cased (or the default keyword), looked up among `keywords`.
Result<std::int32_t> read_keyword(const XmlElement& element, std::string_view name,
                                  std::string_view default_text, std::span<const Keyword> keywords,
                                  std::string_view failure) {
    auto attribute = element.attribute(name);
    // A missing attribute uses the default spelling exactly as given, so defaults must already be
    // lower case to match the tables.
    auto text =
        attribute ? snmp::lower_ascii(snmp::trim_unicode(*attribute)) : std::string(default_text);
    if (auto value = find_keyword(text, keywords)) {
        return *value;
    }
    // The message shows the trimmed, lower-cased text, not the raw attribute.
    return std::unexpected(Error::config(fmt::format("{}, received {}", failure, text)));
}

Result<void> check_length(std::string_view text, std::size_t minimum, std::string_view label) {
    // Lengths count bytes, not characters: a 200-character string of 2-byte UTF-8 characters is
    // 400 bytes and fails.
    constexpr std::size_t maximum = 255;
    if (text.size() < minimum || text.size() > maximum) {
        return std::unexpected(Error::config(
            fmt::format("{} must contain between {} and {} UTF-8 bytes", label, minimum, maximum)));
    }
    return {};
}

Result<std::int32_t> read_cache_time(const XmlElement& element) {
    auto attribute = element.attribute("cacheTimeSeconds");
    if (!attribute) {
        // An absent attribute means 5 seconds, the same as the field default.
        return 5;
    }
    auto value =
        parse_integer_for<std::int32_t>("extend cacheTimeSeconds", snmp::trim_unicode(*attribute));
    // -1 is allowed, while -2 or lower is refused. A parse error passes through unchanged.
    if (value && *value < -1) {
        return std::unexpected(Error::config("extend cacheTimeSeconds must be -1 or non-negative"));
    }
    return value;
}

// Both the keyword names and their numeric codes are accepted. The codes match the enum values
// that the results are cast to.
constexpr Keyword exec_types[] = {{"exec", 1}, {"1", 1}, {"shell", 2}, {"2", 2}};
constexpr Keyword run_types[] = {{"run-on-read", 1}, {"runonread", 1}, {"1", 1},
                                 {"run-on-set", 2},  {"runonset", 2},  {"2", 2}};
// Permanent rows cannot be notReady; only managed rows accept status 3.
constexpr Keyword permanent_statuses[] = {
    {"active", 1}, {"1", 1}, {"notinservice", 2}, {"not-in-service", 2}, {"2", 2}};
constexpr Keyword managed_statuses[] = {{"active", 1},         {"1", 1}, {"notinservice", 2},
                                        {"not-in-service", 2}, {"2", 2}, {"notready", 3},
                                        {"not-ready", 3},      {"3", 3}};
constexpr Keyword storage_types[] = {
    {"volatile", 2}, {"2", 2}, {"nonvolatile", 3}, {"non-volatile", 3}, {"3", 3}};

} // namespace

Result<PersistedExtendEntry> parse_extend_entry(const XmlElement& element, bool permanent) {
    PersistedExtendEntry row;
    auto& entry = row.entry;
    QUARVEL_TRY_ASSIGN(auto token, required_attribute(element, "token"));
    entry.token = std::move(token);
    entry.command = element.attribute("command").value_or("");
    entry.args = element.attribute("args").value_or("");
    entry.input = element.attribute("input").value_or("");
    QUARVEL_TRY(check_length(entry.token, 1, "extend token"));
    // A managed row may have an empty command, but a permanent one needs at least one byte.
    QUARVEL_TRY(check_length(entry.command, permanent ? 1 : 0, "extend command"));
    QUARVEL_TRY(check_length(entry.args, 0, "extend args"));
    QUARVEL_TRY(check_length(entry.input, 0, "extend input"));
    QUARVEL_TRY_ASSIGN(entry.cache_time_seconds, read_cache_time(element));
    QUARVEL_TRY_ASSIGN(auto exec_type, read_keyword(element, "execType", "exec", exec_types,
                                                    "extend execType must be exec or shell"));
    entry.exec_type = static_cast<ExtendExecType>(exec_type);
    // Only exec mode needs an absolute path. A shell command line is not checked, and an empty
    // command skips the check.
    if (entry.exec_type == ExtendExecType::Exec && !entry.command.empty() &&
        !entry.command.starts_with('/')) {
        return std::unexpected(Error::config(fmt::format(
            "extend command for token {} must be an absolute path in exec mode", entry.token)));
    }
    QUARVEL_TRY_ASSIGN(auto run_type,
                       read_keyword(element, "runType", "run-on-read", run_types,
                                    "extend runType must be run-on-read or run-on-set"));
    entry.run_type = static_cast<ExtendRunType>(run_type);
    // The default status follows the command. A managed row with no command defaults to notready
    // (3); any row with a command defaults to active (1).
    QUARVEL_TRY_ASSIGN(
        auto status, read_keyword(element, "status", entry.command.empty() ? "notready" : "active",
                                  permanent ? std::span<const Keyword>(permanent_statuses)
                                            : std::span<const Keyword>(managed_statuses),
                                  "extend status must be active or notInService"));
    // An explicit active status is refused when there is no command to run.
    if (status == 1 && entry.command.empty()) {
        return std::unexpected(
            Error::config(fmt::format("active extend row {} must specify a command", entry.token)));
    }
    row.row_status = status;
    entry.not_active = status != 1;
    if (permanent) {
        row.storage_type = permanent_storage;
        return row;
    }
    // Only managed rows read storage, which defaults to nonVolatile (3).
    QUARVEL_TRY_ASSIGN(row.storage_type,
                       read_keyword(element, "storage", "nonvolatile", storage_types,
                                    "managed extend storage must be volatile or nonVolatile"));
    return row;
}

Result<void> validate_extend_entries(std::span<const ExtendEntryConfig> entries,
                                     std::span<const PersistedExtendEntry> persisted_entries,
                                     std::size_t maximum) {
    // The count is checked before the tokens, so an oversized list reports the count even when
    // tokens also repeat.
    if (entries.size() + persisted_entries.size() > maximum) {
        return std::unexpected(Error::config(
            fmt::format("configured extension rows exceed extend.maxEntries ({})", maximum)));
    }
    // The set holds views into the callers' strings, so it is valid only during this call. Token
    // comparison is exact and case-sensitive.
    std::set<std::string_view> tokens;
    auto add = [&](std::string_view token) -> Result<void> {
        if (!tokens.insert(token).second) {
            return std::unexpected(Error::config(fmt::format("duplicate extend token {}", token)));
        }
        return {};
    };
    for (const auto& entry : entries) {
        QUARVEL_TRY(add(entry.token));
    }
    for (const auto& row : persisted_entries) {
        QUARVEL_TRY(add(row.entry.token));
    }
    return {};
}

} // namespace quarvel::agent::config

#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "agent/config/xml.hpp"
#include "agent/core/error.hpp"
#include "snmp/secret.hpp"
#include "snmp/value.hpp"

// The shared rules for reading attribute values of the configuration file. Every reader returns
// the value or the configuration kind of the agent error with its fixed text.
namespace quarvel::agent::config {

// Reads a trimmed decimal integer: one leading "+" (or "-" for signed types), then digits only.
// The error is the fixed reason text.
template <std::integral T>
std::expected<T, std::string_view> parse_integer(std::string_view text) {
    if (text.empty()) {
        return std::unexpected("cannot parse integer from empty string");
    }
    const bool negative = std::is_signed_v<T> && text.front() == '-';
    if (negative || text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::unexpected("invalid digit found in string");
    }
    T value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::unexpected("invalid digit found in string");
        }
        const T digit = static_cast<T>(c - '0');
        const bool overflow = __builtin_mul_overflow(value, T{10}, &value) ||
                              (negative ? __builtin_sub_overflow(value, digit, &value)
                                        : __builtin_add_overflow(value, digit, &value));
        if (overflow) {
            return std::unexpected(negative ? "number too small to fit in target type"
                                            : "number too large to fit in target type");
        }
    }
    return value;
}

// "invalid {key}: {reason}".
Error invalid_integer(std::string_view key, std::string_view reason);

// Reads `text` as an integer of type T, failing with "invalid {key}: {reason}".
template <std::integral T>
Result<T> parse_integer_for(std::string_view key, std::string_view text) {
    auto value = parse_integer<T>(text);
    if (!value) {
        return std::unexpected(invalid_integer(key, value.error()));
    }
    return *value;
}

// Calls `read` (returning Result<void>) on each direct child named `name`, in document order,
// and stops at the first error.
template <typename F>
Result<void> for_each_child(const XmlElement& parent, std::string_view name, F&& read) {
    for (const auto& child : parent.children()) {
        if (child.name() != name) {
            continue;
        }
        if (Result<void> done = read(child); !done) {
            return done;
        }
    }
    return {};
}

// A keyword of a closed list (written lower-case) and the value it stands for.
template <typename Value>
struct NamedValue {
    std::string_view text;
    Value value;
};

using Keyword = NamedValue<std::int32_t>;

// The value of the keyword equal to `word`; nothing when none is.
template <typename Value = std::int32_t>
std::optional<Value>
find_keyword(std::string_view word,
             std::type_identity_t<std::span<const NamedValue<Value>>> keywords) {
    for (const auto& keyword : keywords) {
        if (keyword.text == word) {
            return keyword.value;
        }
    }
    return std::nullopt;
}

// The attribute's value trimmed; nothing when it is absent or blank.
std::optional<std::string> property(const XmlElement& element, std::string_view key);

// The attribute's value as decoded, untrimmed; "<{element}> is missing {name}" when absent.
Result<std::string> required_attribute(const XmlElement& element, std::string_view name);

// The attribute read as an integer of type T; absent or blank gives the default.
template <std::integral T>
Result<T> parse_property_or(const XmlElement& element, std::string_view key, T default_value) {
    auto text = property(element, key);
    if (!text) {
        return default_value;
    }
    return parse_integer_for<T>(key, *text);
}

// An unsigned size of at least 1 ("{key} must be greater than zero").
Result<std::size_t> parse_positive_limit(const XmlElement& element, std::string_view key,
                                         std::size_t default_value);

// yes/true or no/false in any letter case; blank is an error.
Result<bool> parse_yes_no_or(const XmlElement& element, std::string_view key, bool default_value);

// Milliseconds in 100 to 3600000.
Result<std::uint64_t> parse_interval_millis(const XmlElement& element, std::string_view key,
                                            std::uint64_t default_value);

Result<std::uint64_t> parse_bounded_millis(const XmlElement& element, std::string_view key,
                                           std::uint64_t default_value, std::uint64_t minimum,
                                           std::uint64_t maximum);

Result<std::size_t> parse_bounded_usize(const XmlElement& element, std::string_view key,
                                        std::size_t default_value, std::size_t minimum,
                                        std::size_t maximum);

// The trimmed, non-empty pieces of the text cut at every "," and ";".
std::vector<std::string> split_values(std::string_view text);

// The text's length in UTF-8 octets must lie in minimum to maximum.
Result<void> validate_admin_string(std::string_view text, std::size_t minimum, std::size_t maximum,
                                   std::string_view label);

// Hexadecimal digit pairs, with "0x", "0X", spaces, colons and dashes removed anywhere.
Result<snmp::Bytes> parse_hex_octets(std::string_view text, std::string_view label);

// As parse_hex_octets, for key material: the octets are held as a secret and the plain copy wiped.
Result<snmp::SecretBytes> parse_hex_secret(std::string_view text, std::string_view label);

// The trimmed text, kept when absolute, else joined to the base directory.
std::filesystem::path resolve_child_path(const std::filesystem::path& base, std::string_view text);

// An engine ID of 5 to 32 octets written as hexadecimal digits.
Result<snmp::Bytes> parse_engine_id(std::string_view text);

} // namespace quarvel::agent::config

/*
 * Turns attribute text into typed settings, or into config errors that name the key. It covers
 * presence and trimming, yes/no switches, bounded millisecond and count values, positive limits,
 * comma or semicolon lists, and hexadecimal octet strings such as secrets and engine IDs, plus
 * path resolution. Hex input is cleaned by strip_hex_decoration, its digit count is checked, and
 * it is then decoded in pairs by decode_hex_pairs. The bounded readers take their number from
 * parse_property_or and then apply the range.
 */
#include "agent/config/readers.hpp"

#include <fmt/format.h>

#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::config {
namespace {

// Both bounds are inclusive.
Result<std::uint64_t> check_millis(std::string_view key, std::uint64_t value, std::uint64_t minimum,
                                   std::uint64_t maximum) {
    if (value < minimum || value > maximum) {
        return std::unexpected(Error::config(
            fmt::format("{} must be between {} and {} milliseconds", key, minimum, maximum)));
    }
    return value;
}

// The text with every "0x", every "0X" and then every space, colon and dash removed.
std::string strip_hex_decoration(std::string_view text) {
    // Removes non-overlapping occurrences from left to right: "0x0x1" becomes "1". Occurrences are
    // removed anywhere in the text, not only at the front.
    auto remove_all = [](std::string s, std::string_view what) {
        std::string out;
        std::size_t from = 0;
        for (auto at = s.find(what); at != std::string::npos; at = s.find(what, from)) {
            out.append(s, from, at - from);
            from = at + what.size();
        }
        out.append(s, from);
        return out;
    };
    // "0x" is removed before "0X", and both before the separators. Example: "0xDE:AD" becomes
    // "DEAD".
    std::string out = remove_all(remove_all(std::string(text), "0x"), "0X");
    std::erase_if(out, [](char c) { return c == ' ' || c == ':' || c == '-'; });
    return out;
}

// Returns -1 for anything that is not an ASCII hex digit, which makes the caller fail.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads an even-length digit text pair by pair; nothing when a pair is not two hex digits.
std::optional<snmp::Bytes> decode_hex_pairs(std::string_view digits) {
    snmp::Bytes octets;
    octets.reserve(digits.size() / 2);
    // Stopping at i + 1 drops an odd last digit. Both callers check for an even count first.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        int high = hex_digit(digits[i]);
        int low = hex_digit(digits[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // Example: "3f" gives 3 << 4 | 15 = 63.
        octets.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return octets;
}

} // namespace

Error invalid_integer(std::string_view key, std::string_view reason) {
    return Error::config(fmt::format("invalid {}: {}", key, reason));
}

std::optional<std::string> property(const XmlElement& element, std::string_view key) {
    auto value = element.attribute(key);
    if (!value) {
        return std::nullopt;
    }
    auto trimmed = snmp::trim_unicode(*value);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

// A present but empty value is returned as is, untrimmed; only absence is an error.
Result<std::string> required_attribute(const XmlElement& element, std::string_view name) {
    auto value = element.attribute(name);
    if (!value) {
        return std::unexpected(
            Error::config(fmt::format("<{}> is missing {}", element.name(), name)));
    }
    return std::string(*value);
}

Result<std::size_t> parse_positive_limit(const XmlElement& element, std::string_view key,
                                         std::size_t default_value) {
    // Zero is refused only after a successful parse; parse errors pass through unchanged.
    auto value = parse_property_or<std::size_t>(element, key, default_value);
    if (value && *value == 0) {
        return std::unexpected(Error::config(fmt::format("{} must be greater than zero", key)));
    }
    return value;
}

// Only an absent attribute takes the default. A blank value fails, because the empty word matches
// none of the four. The match ignores ASCII case, so "YES" is accepted.
Result<bool> parse_yes_no_or(const XmlElement& element, std::string_view key, bool default_value) {
    auto value = element.attribute(key);
    if (!value) {
        return default_value;
    }
    auto word = snmp::lower_ascii(snmp::trim_unicode(*value));
    if (word == "yes" || word == "true") {
        return true;
    }
    if (word == "no" || word == "false") {
        return false;
    }
    return std::unexpected(Error::config(fmt::format("{} must be yes, no, true, or false", key)));
}

Result<std::uint64_t> parse_interval_millis(const XmlElement& element, std::string_view key,
                                            std::uint64_t default_value) {
    // Every interval shares the range 100 to 3600000 ms.
    return parse_bounded_millis(element, key, default_value, 100, 3600000);
}

Result<std::uint64_t> parse_bounded_millis(const XmlElement& element, std::string_view key,
                                           std::uint64_t default_value, std::uint64_t minimum,
                                           std::uint64_t maximum) {
    auto value = parse_property_or<std::uint64_t>(element, key, default_value);
    if (!value) {
        return value;
    }
    return check_millis(key, *value, minimum, maximum);
}

Result<std::size_t> parse_bounded_usize(const XmlElement& element, std::string_view key,
                                        std::size_t default_value, std::size_t minimum,
                                        std::size_t maximum) {
    auto value = parse_property_or<std::size_t>(element, key, default_value);
    if (value && (*value < minimum || *value > maximum)) {
        return std::unexpected(
            Error::config(fmt::format("{} must be between {} and {}", key, minimum, maximum)));
    }
    return value;
}

std::vector<std::string> split_values(std::string_view text) {
    std::vector<std::string> values;
    while (!text.empty()) {
        auto cut = text.find_first_of(",;");
        auto piece = snmp::trim_unicode(text.substr(0, cut));
        if (!piece.empty()) {
            values.emplace_back(piece);
        }
        // When there is no separator left, the whole remaining text is consumed, which ends the
        // loop.
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
    }
    return values;
}

// The lengths are octet counts, so a multi-byte character counts more than once.
Result<void> validate_admin_string(std::string_view text, std::size_t minimum, std::size_t maximum,
                                   std::string_view label) {
    if (text.size() < minimum || text.size() > maximum) {
        return std::unexpected(Error::config(
            fmt::format("{} must contain {} through {} UTF-8 octets", label, minimum, maximum)));
    }
    return {};
}

// Example: "0x0A:1b" is cleaned to "0A1b" and decodes to the octets 10 and 27.
Result<snmp::Bytes> parse_hex_octets(std::string_view text, std::string_view label) {
    auto digits = strip_hex_decoration(text);
    if (digits.size() % 2 != 0) {
        return std::unexpected(Error::config(
            fmt::format("{} must contain an even number of hexadecimal digits", label)));
    }
    auto octets = decode_hex_pairs(digits);
    if (!octets) {
        return std::unexpected(
            Error::config(fmt::format("{} contains invalid hexadecimal", label)));
    }
    return std::move(*octets);
}

Result<snmp::SecretBytes> parse_hex_secret(std::string_view text, std::string_view label) {
    QUARVEL_TRY_ASSIGN(auto octets, parse_hex_octets(text, label));
    // The secret takes its octets from the plain buffer, and that buffer is wiped before it is
    // freed.
    snmp::SecretBytes secret(octets);
    snmp::secure_wipe(octets.data(), octets.size());
    return secret;
}

// The text is trimmed first. An absolute path is kept as is; a relative one is joined onto base.
std::filesystem::path resolve_child_path(const std::filesystem::path& base, std::string_view text) {
    std::filesystem::path path(snmp::trim_unicode(text));
    if (path.is_absolute()) {
        return path;
    }
    return base / path;
}

Result<snmp::Bytes> parse_engine_id(std::string_view text) {
    auto digits = strip_hex_decoration(text);
    // 10 to 64 digits is 5 to 32 octets. Odd counts are refused here too.
    if (digits.size() % 2 != 0 || digits.size() < 10 || digits.size() > 64) {
        return std::unexpected(Error::config("engineID must contain 5 to 32 hexadecimal octets"));
    }
    auto octets = decode_hex_pairs(digits);
    if (!octets) {
        return std::unexpected(Error::config("engineID contains invalid hexadecimal"));
    }
    return std::move(*octets);
}

} // namespace quarvel::agent::config

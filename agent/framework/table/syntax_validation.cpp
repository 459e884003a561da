#include "agent/framework/table/syntax_validation.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::table {
namespace {

using snmp::ValueKind;
using Base = mib::BaseSyntax;
__extension__ using UInt128 = unsigned __int128;

constexpr Int128 int128_max = static_cast<Int128>(~UInt128{0} >> 1);
constexpr Int128 int128_min = -int128_max - 1;

std::string_view kind_text(ValueKind kind) {
    switch (kind) {
    case ValueKind::Integer:
        return "INTEGER";
    case ValueKind::OctetString:
        return "OCTET STRING";
    case ValueKind::Null:
        return "NULL";
    case ValueKind::ObjectIdentifier:
        return "OBJECT IDENTIFIER";
    case ValueKind::IpAddress:
        return "IpAddress";
    case ValueKind::Counter32:
        return "Counter32";
    case ValueKind::Gauge32:
        return "Gauge32";
    case ValueKind::TimeTicks:
        return "TimeTicks";
    case ValueKind::Opaque:
        return "Opaque";
    case ValueKind::Counter64:
        return "Counter64";
    case ValueKind::NoSuchObject:
        return "noSuchObject";
    case ValueKind::NoSuchInstance:
        return "noSuchInstance";
    case ValueKind::EndOfMibView:
        return "endOfMibView";
    case ValueKind::Unknown:
        break;
    }
    return "Unknown";
}

constexpr std::string_view size_word = "SIZE";

// Whether `c` is the upper-case letter `upper` in either case.
bool same_letter(char c, char upper) {
    return snmp::upper_ascii(c) == upper;
}

// A SIZE constraint as its messages show it: upper case, the word SIZE taken out.
std::string size_text(std::string_view constraint) {
    auto size = snmp::upper_ascii(constraint);
    for (auto at = size.find(size_word); at != std::string::npos; at = size.find(size_word)) {
        size.erase(at, size_word.size());
    }
    return size;
}

// An optional sign, then one or more digits and nothing else, within 128 signed bits.
std::optional<Int128> parse_decimal(std::string_view text) {
    // The largest magnitudes of either sign, split for the overflow check: a digit may follow
    // `m` only while m < limit / 10, or m == limit / 10 and the digit is at most limit % 10.
    constexpr auto positive_limit = static_cast<UInt128>(int128_max);
    constexpr UInt128 negative_limit = UInt128{1} << 127;
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Up to 19 digits fit 64 bits, so most numbers are read without 128-bit arithmetic.
    constexpr std::size_t short_digits = 19;
    std::uint64_t head = 0;
    for (const char c : text.substr(0, short_digits)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        head = head * 10 + static_cast<unsigned>(c - '0');
    }
    const UInt128 tenth = negative ? negative_limit / 10 : positive_limit / 10;
    const unsigned last = negative ? negative_limit % 10 : positive_limit % 10;
    UInt128 magnitude = head;
    for (const char c : text.substr(std::min(text.size(), short_digits))) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<unsigned>(c - '0');
        if (magnitude > tenth || (magnitude == tenth && digit > last)) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        return magnitude == negative_limit ? int128_min : -static_cast<Int128>(magnitude);
    }
    return static_cast<Int128>(magnitude);
}

// Whether `text` holds "SIZE" in any case.
bool mentions_size(std::string_view text) {
    return !std::ranges::search(text, size_word, same_letter).empty();
}

// The text of one alternative of a constraint, without what is ignored: kept on the stack unless
// it is unusually long.
class AlternativeText {
public:
    void clear() {
        size_ = 0;
        spilled_.clear();
    }
    void push_back(char c) {
        if (size_ < inline_.size()) {
            inline_[size_++] = c;
            return;
        }
        if (spilled_.empty()) {
            spilled_.assign(inline_.data(), inline_.size());
        }
        spilled_.push_back(c);
        ++size_;
    }
    std::string_view view() const {
        return size_ <= inline_.size() ? std::string_view(inline_.data(), size_)
                                       : std::string_view(spilled_);
    }

private:
    std::array<char, 64> inline_;
    std::size_t size_ = 0;
    std::string spilled_;
};

// Whether `value` is within one alternative ("1..10", "MIN..0", "20"); nothing when it cannot be
// read.
std::optional<bool> alternative_holds(std::string_view alternative, Int128 value) {
    if (const auto dots = alternative.find(".."); dots != std::string_view::npos) {
        const auto low = constraint_bound(alternative.substr(0, dots), int128_min);
        const auto high = constraint_bound(alternative.substr(dots + 2), int128_max);
        if (!low || !high) {
            return std::nullopt;
        }
        return *low <= value && value <= *high;
    }
    const auto number = parse_decimal(alternative);
    if (!number) {
        return std::nullopt;
    }
    return *number == value;
}

enum class Standing { within, outside, unchecked };

// Where `value` stands against a constraint text ("(1..10 | 20)"): within one of its alternatives,
// outside every one that can be read, or unchecked when none can. White space and parentheses
// are ignored, and with `drop_size` the word SIZE in any case.
Standing standing(std::string_view constraint, Int128 value, bool drop_size) {
    bool readable = false;
    AlternativeText alternative;
    for (std::size_t at = 0; at <= constraint.size(); ++at) {
        if (at == constraint.size() || constraint[at] == '|') {
            if (const auto holds = alternative_holds(alternative.view(), value)) {
                if (*holds) {
                    return Standing::within;
                }
                readable = true;
            }
            alternative.clear();
            continue;
        }
        if (drop_size &&
            snmp::equals_ignoring_ascii_case(constraint.substr(at, size_word.size()), size_word)) {
            at += size_word.size() - 1;
            continue;
        }
        const char c = constraint[at];
        // White space but the vertical tab, and the parentheses, are read past.
        const bool ignored = (snmp::is_ascii_white_space(c) && c != '\v') || c == '(' || c == ')';
        if (!ignored) {
            alternative.push_back(c);
        }
    }
    return readable ? Standing::outside : Standing::unchecked;
}

// The number a range check reads from the value, for the kinds that have one.
std::optional<Int128> numeric_value(const snmp::Value& value) {
    return value.visit([](const auto& v) -> std::optional<Int128> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, snmp::value::Integer> ||
                      std::is_same_v<T, snmp::value::Counter32> ||
                      std::is_same_v<T, snmp::value::Gauge32> ||
                      std::is_same_v<T, snmp::value::TimeTicks> ||
                      std::is_same_v<T, snmp::value::Counter64>) {
            return static_cast<Int128>(v.value);
        } else {
            return std::nullopt;
        }
    });
}

// The length a SIZE check reads from the value, for the kinds that have one.
std::optional<std::size_t> length_of(const snmp::Value& value) {
    if (const auto* s = value.get_if<snmp::value::OctetString>()) {
        return s->octets.size();
    }
    if (const auto* o = value.get_if<snmp::value::Opaque>()) {
        return o->octets.size();
    }
    if (const auto* oid = value.get_if<snmp::Oid>()) {
        return oid->size();
    }
    return std::nullopt;
}

} // namespace

std::string to_decimal(Int128 value) {
    UInt128 magnitude =
        value < 0 ? UInt128{0} - static_cast<UInt128>(value) : static_cast<UInt128>(value);
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        digits.push_back('-');
    }
    return {digits.rbegin(), digits.rend()};
}

bool kind_fits(ValueKind kind, Base base) {
    switch (kind) {
    case ValueKind::Integer:
        return base == Base::Integer;
    case ValueKind::OctetString:
        return base == Base::OctetString || base == Base::Bits;
    case ValueKind::ObjectIdentifier:
        return base == Base::ObjectIdentifier;
    case ValueKind::IpAddress:
        return base == Base::IpAddress;
    case ValueKind::Counter32:
        return base == Base::Counter32;
    case ValueKind::Gauge32:
        return base == Base::Unsigned32 || base == Base::Gauge32;
    case ValueKind::TimeTicks:
        return base == Base::TimeTicks;
    case ValueKind::Opaque:
        return base == Base::Opaque;
    case ValueKind::Counter64:
        return base == Base::Counter64;
    case ValueKind::Null:
    case ValueKind::NoSuchObject:
    case ValueKind::NoSuchInstance:
    case ValueKind::EndOfMibView:
    case ValueKind::Unknown:
        break;
    }
    return false;
}

std::optional<Int128> constraint_bound(std::string_view text, Int128 open_end) {
    if (snmp::equals_ignoring_ascii_case(text, "MIN") ||
        snmp::equals_ignoring_ascii_case(text, "MAX")) {
        return open_end;
    }
    return parse_decimal(text);
}

ManagedResult<void> validate_numeric_constraint(std::string_view constraint, Int128 value,
                                                std::string_view name) {
    if (standing(constraint, value, false) != Standing::outside) {
        return {};
    }
    return std::unexpected(ManagedObjectError::invalid_value(
        fmt::format("value {} violates {} constraint {}", to_decimal(value), name, constraint)));
}

ManagedResult<void> validate_syntax_value(const mib::Syntax& syntax, const snmp::Value& value) {
    if (!syntax.base) {
        return std::unexpected(
            ManagedObjectError::schema(fmt::format("syntax {} is unresolved", syntax.type_text)));
    }
    if (!kind_fits(value.kind(), *syntax.base)) {
        return std::unexpected(ManagedObjectError::invalid_value(fmt::format(
            "expected {}, received {}", mib::to_string(*syntax.base), kind_text(value.kind()))));
    }
    if (const auto* integer = value.get_if<snmp::value::Integer>();
        integer != nullptr && !syntax.enumeration.empty() &&
        !syntax.enumeration.contains(std::to_string(integer->value))) {
        return std::unexpected(ManagedObjectError::invalid_value(fmt::format(
            "integer {} is not an allowed enumeration for {}", integer->value, syntax.type_text)));
    }
    const auto number = numeric_value(value);
    if (syntax.constraint && syntax.constraint->starts_with('(') && number &&
        !mentions_size(*syntax.constraint)) {
        QUARVEL_TRY(validate_numeric_constraint(*syntax.constraint, *number, syntax.type_text));
    }
    const auto length = length_of(value);
    if (syntax.size && length &&
        standing(*syntax.size, static_cast<Int128>(*length), true) == Standing::outside) {
        return std::unexpected(ManagedObjectError::invalid_value(
            fmt::format("value {} violates SIZE constraint {}", *length, size_text(*syntax.size))));
    }
    return {};
}

} // namespace quarvel::agent::table

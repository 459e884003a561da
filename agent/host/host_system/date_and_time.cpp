/*
 * Turns a "YYYY-MM-DDThh:mm:ss" text with a zone into RFC 2579 DateAndTime octets, and gives the
 * octets of an unknown time. parse_date_and_time trims the text and checks the separators. It
 * reads each decimal field against its range through field, bounds the day with days_in_month once
 * year and month are known, and turns what is left into zone octets.
 */
#include "agent/host/host_system/date_and_time.hpp"

#include <algorithm>
#include <cstdint>

#include "agent/platform/host_files.hpp"
#include "snmp/text.hpp"

namespace quarvel::agent::host_system {

namespace {

// The fixed part before the zone. Shorter text is refused before any position is read, so
// separators_match and field never index past the end.
constexpr std::size_t date_length = 19; // "YYYY-MM-DDThh:mm:ss"

// The decimal field at `position`, `length` octets long, within [low, high].
std::optional<std::uint64_t> field(std::string_view text, std::size_t position, std::size_t length,
                                   std::uint64_t low, std::uint64_t high) {
    // parse_decimal_plus also takes a leading '+', as the test where "+024" reads as year 24
    // shows. Text that is not a number fails like a number out of range.
    const auto value = platform::parse_decimal_plus(text.substr(position, length));
    if (!value || *value < low || *value > high) {
        return std::nullopt;
    }
    return value;
}

std::uint64_t days_in_month(std::uint64_t year, std::uint64_t month) {
    constexpr std::uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not. `month` must already be within 1
    // to 12, because it indexes the table.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool separators_match(std::string_view text) {
    constexpr std::pair<std::size_t, char> separators[] = {
        {4, '-'}, {7, '-'}, {10, 'T'}, {13, ':'}, {16, ':'}};
    return std::ranges::all_of(separators, [&](auto s) { return text[s.first] == s.second; });
}

// The zone octets (direction, hours, minutes) of what follows the seconds.
std::optional<snmp::Bytes> zone(std::string_view rest) {
    if (rest == "Z") {
        return snmp::Bytes{'+', 0, 0};
    }
    if (rest.empty() || (rest.front() != '+' && rest.front() != '-')) {
        return std::nullopt;
    }
    std::string digits;
    // Colons are dropped before counting, so "+05:30" and "+0530" both give the digits 0530.
    std::ranges::copy_if(rest.substr(1), std::back_inserter(digits),
                         [](char c) { return c != ':'; });
    if (digits.size() != 4 ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const auto hours = (digits[0] - '0') * 10 + (digits[1] - '0');
    const auto minutes = (digits[2] - '0') * 10 + (digits[3] - '0');
    if (hours > 13 || minutes > 59) {
        return std::nullopt;
    }
    return snmp::Bytes{static_cast<std::uint8_t>(rest.front()), static_cast<std::uint8_t>(hours),
                       static_cast<std::uint8_t>(minutes)};
}

} // namespace

snmp::Bytes unknown_date_and_time() {
    // Year 0 in two octets, month 1, day 1, then zero hours, minutes, seconds and deci-seconds.
    // There are no zone octets, so this is eight octets rather than eleven.
    return {0, 0, 1, 1, 0, 0, 0, 0};
}

std::optional<snmp::Bytes> parse_date_and_time(std::string_view text) {
    text = snmp::trim_unicode(text);
    if (text.size() < date_length || !separators_match(text)) {
        return std::nullopt;
    }
    const auto year = field(text, 0, 4, 1, 9999);
    const auto month = field(text, 5, 2, 1, 12);
    if (!year || !month) {
        return std::nullopt;
    }
    // Year and month are checked first because the day's bound depends on them: 2023-02 allows 28
    // days, 2024-02 allows 29.
    const auto day = field(text, 8, 2, 1, days_in_month(*year, *month));
    const auto hour = field(text, 11, 2, 0, 23);
    const auto minute = field(text, 14, 2, 0, 59);
    const auto second = field(text, 17, 2, 0, 60);
    // Whatever follows the 19 octets is the zone. An empty rest fails, so a time without a zone is
    // refused.
    const auto offset = zone(text.substr(date_length));
    if (!day || !hour || !minute || !second || !offset) {
        return std::nullopt;
    }
    // The year is two big-endian octets: 2024 is 0x07E8, giving 0x07 and 0xE8. Deci-seconds are 0,
    // and the three zone octets appended below make eleven.
    snmp::Bytes octets{
        static_cast<std::uint8_t>(*year >> 8), static_cast<std::uint8_t>(*year & 0xFF),
        static_cast<std::uint8_t>(*month),     static_cast<std::uint8_t>(*day),
        static_cast<std::uint8_t>(*hour),      static_cast<std::uint8_t>(*minute),
        static_cast<std::uint8_t>(*second),    0};
    octets.insert(octets.end(), offset->begin(), offset->end());
    return octets;
}

} // namespace quarvel::agent::host_system

/*
 * Checks parse_date_and_time against accepted texts with their eleven octets and a list of texts
 * it must refuse, and checks the eight octets of an unknown time.
 */
#include <gtest/gtest.h>

#include "agent/host/host_system/date_and_time.hpp"

namespace quarvel::agent::host_system {
namespace {

// A text and the octets it should give, or nothing when it must be refused.
struct DateCase {
    std::string_view text;
    std::optional<snmp::Bytes> octets;
};

TEST(ParseDateAndTime, BuildsElevenOctetsOrRejects) {
    // Years are two big-endian octets: 0x07E8 is 2024, 0x07E9 is 2025 and 0x07D0 is 2000. "Z"
    // gives '+', 0, 0. White space, including no-break and ideographic space, is trimmed, and
    // "+024" reads as year 24.
    const DateCase cases[] = {
        {"2024-02-29T12:00:00+0100", snmp::Bytes{0x07, 0xE8, 2, 29, 12, 0, 0, 0, '+', 1, 0}},
        {"2025-12-31T23:59:60-08:30", snmp::Bytes{0x07, 0xE9, 12, 31, 23, 59, 60, 0, '-', 8, 30}},
        {"2024-06-01T08:15:00Z", snmp::Bytes{0x07, 0xE8, 6, 1, 8, 15, 0, 0, '+', 0, 0}},
        {"2024-06-01T08:15:00+05:30", snmp::Bytes{0x07, 0xE8, 6, 1, 8, 15, 0, 0, '+', 5, 30}},
        {"  2024-06-01T08:15:00+0000\n", snmp::Bytes{0x07, 0xE8, 6, 1, 8, 15, 0, 0, '+', 0, 0}},
        {"\u00a02024-06-01T08:15:00+0000\u3000",
         snmp::Bytes{0x07, 0xE8, 6, 1, 8, 15, 0, 0, '+', 0, 0}},
        {"2000-02-29T10:00:00+0000", snmp::Bytes{0x07, 0xD0, 2, 29, 10, 0, 0, 0, '+', 0, 0}},
        {"+024-06-01T08:15:00+0000", snmp::Bytes{0, 24, 6, 1, 8, 15, 0, 0, '+', 0, 0}},
        {"2023-02-29T10:00:00+0000", std::nullopt}, // no leap year
        {"1900-02-29T10:00:00+0000", std::nullopt}, // divisible by 100
        {"2024-04-31T10:00:00+0000", std::nullopt},
        {"2024-13-01T10:00:00+0000", std::nullopt},
        {"0000-01-01T10:00:00+0000", std::nullopt},
        {"2024-06-01T24:00:00+0000", std::nullopt},
        {"2024-06-01T23:60:00+0000", std::nullopt},
        {"2024-06-01T23:59:61+0000", std::nullopt},
        {"2024-06-01T08:15:00", std::nullopt},      // no zone
        {"2024-06-01T08:15:00+1400", std::nullopt}, // hours above 13
        {"2024-06-01T08:15:00+0160", std::nullopt}, // minutes above 59
        {"2024-06-01T08:15:00Z0", std::nullopt},    // "Z" must end the text
        {"2024-06-01T08:15:00+010", std::nullopt},  // three digits
        {"2024-06-01T08:15:00*0100", std::nullopt}, // no sign
        {"2024-06-01 08:15:00+0100", std::nullopt}, // separator
        {"2024/06/01T08:15:00+0100", std::nullopt},
        {"2024-0a-01T08:15:00+0100", std::nullopt},
        {"2024-06-01T08:15", std::nullopt},
        {"", std::nullopt},
    };
    // Each case prints its text on failure, so a wrong row can be found.
    for (const auto& [text, octets] : cases) {
        EXPECT_EQ(parse_date_and_time(text), octets) << text;
    }
}

// Year 0 is outside the parser's range of 1 to 9999, so this value comes only from
// unknown_date_and_time.
TEST(ParseDateAndTime, UnknownTimeIsYearZeroFirstOfJanuary) {
    EXPECT_EQ(unknown_date_and_time(), (snmp::Bytes{0, 0, 1, 1, 0, 0, 0, 0}));
}

} // namespace
} // namespace quarvel::agent::host_system

/*
 * Tests the pure formatting helpers behind log records: UTC timestamps from seconds, plain log
 * lines, the clock wrapper and syslog datagrams. None of them touch files or sockets, so each case
 * only compares a returned string.
 */
#include <gtest/gtest.h>

#include "agent/app/log_line.hpp"

namespace quarvel::agent::app::logging {
namespace {

struct TimestampCase {
    std::int64_t seconds;
    std::string_view text;
};

class Timestamp : public ::testing::TestWithParam<TimestampCase> {};

// Negative seconds clamp to the epoch instead of printing an earlier time. The cases also cross a
// month end, a century leap day, and a year past 9999, which prints with five digits.
TEST_P(Timestamp, FormatsUtcCivilTime) {
    EXPECT_EQ(format_timestamp(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, Timestamp,
                         ::testing::Values(TimestampCase{0, "1970-01-01T00:00:00Z"},
                                           TimestampCase{-86400 * 400, "1970-01-01T00:00:00Z"},
                                           TimestampCase{1709251147, "2024-02-29T23:59:07Z"},
                                           TimestampCase{1709251200, "2024-03-01T00:00:00Z"},
                                           TimestampCase{951868800, "2000-03-01T00:00:00Z"},
                                           TimestampCase{4102444799, "2099-12-31T23:59:59Z"},
                                           TimestampCase{253402300800, "10000-01-01T00:00:00Z"}));

// The level is padded to five columns so the target lines up: WARN is followed by two spaces and
// ERROR by one.
TEST(LogLine, PadsTheLevelToFiveColumns) {
    EXPECT_EQ(format_line("2024-02-29T23:59:07Z", log::Level::Warn, "quarvel_snmp_agent::runtime",
                          "slow"),
              "2024-02-29T23:59:07Z WARN  quarvel_snmp_agent::runtime - slow");
    EXPECT_EQ(format_line("T", log::Level::Error, "t", "m"), "T ERROR t - m");
}

// A clock reading before the epoch clamps the same way as negative seconds.
TEST(LogLine, ClockBeforeTheEpochReadsAsTheEpoch) {
    const Clock before = [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(-5));
    };
    EXPECT_EQ(timestamp(before), "1970-01-01T00:00:00Z");
}

struct SyslogCase {
    log::Level level;
    std::string_view program;
    std::string_view datagram;
};

class SyslogDatagram : public ::testing::TestWithParam<SyslogCase> {};

// The angle-bracket priority depends only on the level: 11, 12 and 14, then 15 for both Debug and
// Trace. The pid 42 appears in brackets after the program name, and an empty program name falls
// back to quarvel-snmp-agent.
TEST_P(SyslogDatagram, CarriesPriorityProgramAndPid) {
    EXPECT_EQ(syslog_datagram("2024-02-29T23:59:07Z", GetParam().program, 42, GetParam().level,
                              "quarvel_snmp_agent", "hello"),
              GetParam().datagram);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyslogDatagram,
    ::testing::Values(
        SyslogCase{log::Level::Error, "agent",
                   "<11>2024-02-29T23:59:07Z agent[42]: ERROR quarvel_snmp_agent - hello"},
        SyslogCase{log::Level::Warn, "agent",
                   "<12>2024-02-29T23:59:07Z agent[42]: WARN quarvel_snmp_agent - hello"},
        SyslogCase{log::Level::Info, "agent",
                   "<14>2024-02-29T23:59:07Z agent[42]: INFO quarvel_snmp_agent - hello"},
        SyslogCase{log::Level::Debug, "agent",
                   "<15>2024-02-29T23:59:07Z agent[42]: DEBUG quarvel_snmp_agent - hello"},
        SyslogCase{log::Level::Trace, "",
                   "<15>2024-02-29T23:59:07Z quarvel-snmp-agent[42]: TRACE quarvel_snmp_agent - "
                   "hello"}));

} // namespace
} // namespace quarvel::agent::app::logging

#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "agent/core/log.hpp"

// The texts the logger writes: time stamps, log lines, syslog datagrams and its own failure
// lines.
namespace quarvel::agent::app::logging {

using Clock = std::chrono::system_clock::time_point (*)();

// Seconds since the Unix epoch as "YYYY-MM-DDTHH:MM:SSZ" (proleptic Gregorian, UTC); a time
// before the epoch reads as the epoch.
std::string format_timestamp(std::int64_t seconds_since_epoch);

// The clock's current time as `format_timestamp` writes it.
std::string timestamp(Clock clock);

// "{timestamp} {LEVEL padded to 5} {target} - {message}", without a line feed.
std::string format_line(std::string_view timestamp, log::Level level, std::string_view target,
                        std::string_view message);

// The syslog priority of a level (facility user): 11, 12, 14, 15, 15.
int syslog_priority(log::Level level);

// "<{priority}>{timestamp} {program}[{pid}]: {LEVEL} {target} - {message}"; the program is
// "quarvel-snmp-agent" when empty.
std::string syslog_datagram(std::string_view timestamp, std::string_view program, long pid,
                            log::Level level, std::string_view target, std::string_view message);

// Writes the whole text to `fd`, retrying short writes.
std::error_code write_all(int fd, std::string_view text);

// "{timestamp} ERROR logging - {message}" and a line feed on `fd`: the logger's own failures,
// written directly rather than through the logger.
void write_failure_line(int fd, Clock clock, std::string_view message);

} // namespace quarvel::agent::app::logging

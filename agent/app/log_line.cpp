/*
 * Builds the logger's texts and writes them to descriptors. `timestamp` reads a clock and formats
 * whole UTC seconds through `format_timestamp`, which calls `civil_from_days` for the date.
 * `format_line` and `syslog_datagram` build a record around that time stamp. `write_all` pushes a
 * text through repeated `write` calls, and `write_failure_line` uses it to report the logger's own
 * errors.
 */
#include "agent/app/log_line.hpp"

#include <cerrno>
#include <unistd.h>

namespace quarvel::agent::app::logging {

namespace {

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date, counting in eras of 146097 days that
// start on 1 March of year 0.
CivilDate civil_from_days(std::int64_t days) {
    // The shift makes day 0 fall on 1 March of year 0. Days 0 and 1970-01-01 trace as: 719468
    // days, era 4, day of era 135080, year of era 369, day of year 306, shifted month 10. That
    // gives month 1, day 1 and year 369 + 1600 + 1 = 1970.
    days += 719468;
    const std::int64_t era = days / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months count from March so that February, with its leap day, is last; shifted months 10 and
    // 11 are January and February of the next year, hence the `month <= 2` term.
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2);
    return {year, month, day};
}

} // namespace

std::string format_timestamp(std::int64_t seconds_since_epoch) {
    // Clamping keeps `days` non-negative, so the integer divisions in `civil_from_days` never
    // round toward zero on negative values.
    const auto seconds = std::max<std::int64_t>(seconds_since_epoch, 0);
    const auto date = civil_from_days(seconds / 86400);
    // 86399 seconds gives 23:59:59 on 1970-01-01; 86400 starts 1970-01-02.
    const auto of_day = seconds % 86400;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day,
                       of_day / 3600, of_day / 60 % 60, of_day % 60);
}

std::string timestamp(Clock clock) {
    const auto since_epoch = clock().time_since_epoch();
    // Floors to whole seconds, so fractions never round a stamp forward.
    return format_timestamp(std::chrono::floor<std::chrono::seconds>(since_epoch).count());
}

std::string format_line(std::string_view timestamp, log::Level level, std::string_view target,
                        std::string_view message) {
    // Left-aligns the level name in 5 columns so that messages line up across levels.
    return fmt::format("{} {:<5} {} - {}", timestamp, log::level_name(level), target, message);
}

int syslog_priority(log::Level level) {
    // User facility (1) times 8 plus the severity: error 3, warning 4, informational 6, debug 7.
    switch (level) {
    case log::Level::Error:
        return 11;
    case log::Level::Warn:
        return 12;
    case log::Level::Info:
        return 14;
    case log::Level::Debug:
    case log::Level::Trace:
        return 15;
    }
    // Reached only for a value outside the listed levels, which is treated as debug.
    return 15;
}

std::string syslog_datagram(std::string_view timestamp, std::string_view program, long pid,
                            log::Level level, std::string_view target, std::string_view message) {
    return fmt::format("<{}>{} {}[{}]: {} {} - {}", syslog_priority(level), timestamp,
                       program.empty() ? "quarvel-snmp-agent" : program, pid,
                       log::level_name(level), target, message);
}

std::error_code write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const auto written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return {errno, std::system_category()};
        }
        // A write that makes no progress would otherwise loop forever, so it ends as an I/O error.
        if (written == 0) {
            return std::make_error_code(std::errc::io_error);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

void write_failure_line(int fd, Clock clock, std::string_view message) {
    // Nowhere is left to report a failure of this write.
    (void)write_all(fd, fmt::format("{} ERROR logging - {}\n", timestamp(clock), message));
}

} // namespace quarvel::agent::app::logging

/*
 * Tests the agent logger, which writes formatted records to a standard-error descriptor, a file or
 * a syslog datagram socket. The fixture passes the logger a fixed clock, so every line carries the
 * same stamp. It also opens a file in a temporary directory to serve as standard error and lists
 * three syslog socket paths in that directory; a test plays the daemon by binding a datagram
 * socket at one of them. Each test calls configure before it writes. The last test uses the global
 * init_logging and the log facade instead, and checks that a filtered record never formats its
 * arguments.
 */
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/app/logging.hpp"
#include "agent/app/tests/fixed_clock.hpp"
#include "agent/core/tests/temp_dir.hpp"
#include "agent/platform/unique_fd.hpp"

namespace quarvel::agent::app::logging {
namespace {

using config::LoggingConfig;
using config::LoggingDestination;
using config::LoggingLevel;

// Every expected line starts with this, the time of fixed_clock as the logger renders it.
constexpr std::string_view stamp = "2024-02-29T23:59:07Z";

// A Unix datagram socket bound at `path`, standing in for the syslog daemon.
platform::UniqueFd bind_datagram_socket(const std::filesystem::path& path) {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-initialised and at most size - 1 bytes are copied, so sun_path stays
    // terminated; a longer path is cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function returning
    // void.
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
}

std::string receive(const platform::UniqueFd& fd) {
    char buffer[2048];
    // MSG_DONTWAIT makes the call return at once when no datagram came, and the sentinel then
    // shows up in the failed comparison.
    const auto got = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    return got < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<std::size_t>(got));
}

LoggingConfig config_with(LoggingDestination destination, LoggingLevel level) {
    LoggingConfig config;
    config.destination = destination;
    config.level = level;
    return config;
}

class Logger : public ::testing::Test {
protected:
    // Members are built in declaration order: the directory, then the descriptor opened inside it,
    // then the logger that receives it. The syslog candidates are listed as dev-log, syslog, log.
    Logger()
        : errors_fd(::open((dir.path() / "stderr").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)),
          logger(LoggerEnvironment{
              fixed_clock,
              errors_fd.get(),
              {dir.path() / "dev-log", dir.path() / "syslog", dir.path() / "log"}}) {}

    std::string errors() const { return dir.read("stderr"); }

    TempDir dir;
    platform::UniqueFd errors_fd;
    // Declared last, so it is destroyed before errors_fd closes the descriptor it writes to.
    AgentLogger logger;
};

TEST_F(Logger, WritesLinesToStandardError) {
    ASSERT_TRUE(logger.configure(config_with(LoggingDestination::Stderr, LoggingLevel::Info), ""));
    logger.write(log::Level::Warn, log::target_runtime, "careful");
    logger.write(log::Level::Info, log::target_agent, "hello");
    // Level names are padded to five characters, which gives "WARN" and "INFO" a second space. The
    // target log::target_runtime is shown as quarvel_snmp_agent::runtime.
    EXPECT_EQ(errors(), fmt::format("{} WARN  quarvel_snmp_agent::runtime - careful\n"
                                    "{} INFO  quarvel_snmp_agent - hello\n",
                                    stamp, stamp));
}

struct FilterCase {
    LoggingLevel::Value filter;
    std::string_view written; // first letters of the levels that pass, error to trace
};

class LevelFilter : public Logger, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(LevelFilter, PassesRecordsAtMostTheFilter) {
    ASSERT_TRUE(logger.configure(config_with(LoggingDestination::Stderr, GetParam().filter), ""));
    std::string passed;
    for (const auto level : {log::Level::Error, log::Level::Warn, log::Level::Info,
                             log::Level::Debug, log::Level::Trace}) {
        // enabled gives the answer the filter allows; write is then called for every level anyway,
        // so the line count below also shows that write filters on its own.
        if (logger.enabled(level)) {
            passed += log::level_name(level).front();
        }
        logger.write(level, "t", "m");
    }
    EXPECT_EQ(passed, GetParam().written);
    // One line for each level that passed, e.g. the Warn filter gives "EW" and two lines.
    EXPECT_EQ(std::ranges::count(errors(), '\n'), static_cast<long>(passed.size()));
}

// Off passes no level and Trace passes all five; the levels rank from Error (most severe) down to
// Trace.
INSTANTIATE_TEST_SUITE_P(Cases, LevelFilter,
                         ::testing::Values(FilterCase{LoggingLevel::Off, ""},
                                           FilterCase{LoggingLevel::Error, "E"},
                                           FilterCase{LoggingLevel::Warn, "EW"},
                                           FilterCase{LoggingLevel::Info, "EWI"},
                                           FilterCase{LoggingLevel::Trace, "EWIDT"}));

// A file destination with no file_path fails in configure, before anything is written.
TEST_F(Logger, FileDestinationNeedsAPath) {
    const auto result = logger.configure(config_with(LoggingDestination::File, LoggingLevel::Info),
                                         "quarvel-snmp-agent");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "invalid agent configuration: logging.filePath is required for file logging");
}

TEST_F(Logger, WritesLinesToTheFile) {
    auto config = config_with(LoggingDestination::File, LoggingLevel::Debug);
    // The logs directory does not exist yet, so configure or the first write has to create it.
    config.file_path = dir.path() / "logs" / "agent.log";
    ASSERT_TRUE(logger.configure(config, "quarvel-snmp-agent"));
    logger.write(log::Level::Debug, "t", "to the file");
    EXPECT_EQ(dir.read("logs/agent.log"), fmt::format("{} DEBUG t - to the file\n", stamp));
}

// Only the third candidate, log, is bound; configure succeeds only because the earlier paths that
// fail are skipped. The priority 14 is user facility 1 times 8 plus informational severity 6.
TEST_F(Logger, SyslogUsesTheFirstPathThatAccepts) {
    const auto daemon = bind_datagram_socket(dir.path() / "log");
    ASSERT_TRUE(logger.configure(config_with(LoggingDestination::Syslog, LoggingLevel::Info),
                                 "quarvel-snmp-agent"));
    logger.write(log::Level::Info, log::target_agent, "listening");
    EXPECT_EQ(receive(daemon), fmt::format("<14>{} quarvel-snmp-agent[{}]: INFO "
                                           "quarvel_snmp_agent - listening",
                                           stamp, ::getpid()));
}

// The empty program name becomes quarvel-snmp-agent in the message; priority 11 is 1 times 8 plus
// error severity 3.
TEST_F(Logger, SyslogWithEmptyProgramNameCarriesTheAgentName) {
    const auto daemon = bind_datagram_socket(dir.path() / "dev-log");
    ASSERT_TRUE(logger.configure(config_with(LoggingDestination::Syslog, LoggingLevel::Info), ""));
    logger.write(log::Level::Error, "t", "m");
    EXPECT_EQ(receive(daemon),
              fmt::format("<11>{} quarvel-snmp-agent[{}]: ERROR t - m", stamp, ::getpid()));
}

// No candidate has a socket, and the message is the error of the last attempt.
TEST_F(Logger, SyslogWithoutADaemonFailsWithTheLastError) {
    const auto result = logger.configure(
        config_with(LoggingDestination::Syslog, LoggingLevel::Info), "quarvel-snmp-agent");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "agent I/O failed: No such file or directory");
}

TEST_F(Logger, SyslogSendFailureIsReportedAndLoggingGoesOn) {
    {
        // The daemon socket is closed when the block ends, so the next send is refused.
        const auto daemon = bind_datagram_socket(dir.path() / "log");
        ASSERT_TRUE(logger.configure(config_with(LoggingDestination::Syslog, LoggingLevel::Info),
                                     "quarvel-snmp-agent"));
    }
    logger.write(log::Level::Info, "t", "lost");
    // The failed send is reported on standard error as an ERROR line with the target logging, and
    // write still returns normally.
    EXPECT_EQ(errors(),
              fmt::format("{} ERROR logging - cannot write syslog: Connection refused\n", stamp));
}

TEST_F(Logger, ReconfiguringReplacesTheSink) {
    auto config = config_with(LoggingDestination::File, LoggingLevel::Info);
    config.file_path = dir.path() / "agent.log";
    ASSERT_TRUE(logger.configure(config, ""));
    ASSERT_TRUE(logger.configure(config_with(LoggingDestination::Stderr, LoggingLevel::Info), ""));
    logger.write(log::Level::Info, "t", "m");
    // No file exists at the first configuration's path once the stderr sink has replaced the file
    // sink and written a record.
    EXPECT_FALSE(std::filesystem::exists(*config.file_path));
    EXPECT_EQ(errors(), fmt::format("{} INFO  t - m\n", stamp));
}

// Counts how often it is formatted.
struct Counted {
    // Incremented by the formatter specialisation below each time a value is formatted.
    int* formatted;
};

} // namespace
} // namespace quarvel::agent::app::logging

// The specialisation has to sit in fmt's namespace, so the test namespaces are closed around it.
template <>
struct fmt::formatter<quarvel::agent::app::logging::Counted> : fmt::formatter<std::string_view> {
    auto format(const quarvel::agent::app::logging::Counted& counted, format_context& ctx) const {
        ++*counted.formatted;
        return fmt::formatter<std::string_view>::format("counted", ctx);
    }
};

namespace quarvel::agent::app::logging {
namespace {

TEST(LoggingFacade, InstalledLoggerWritesAndFilteredRecordsAreNotFormatted) {
    TempDir dir;
    int formatted = 0;
    // init_logging installs the process-wide logger that the log functions use; Off maps to
    // max_level 0.
    ASSERT_TRUE(init_logging(config_with(LoggingDestination::Stderr, LoggingLevel::Off), ""));
    EXPECT_EQ(log::max_level(), 0);
    EXPECT_FALSE(log::enabled(log::Level::Error));
    // The count stays zero, so the facade tests the level before it formats any argument.
    log::error("t", "off {}", Counted{&formatted});
    EXPECT_EQ(formatted, 0);

    auto config = config_with(LoggingDestination::File, LoggingLevel::Warn);
    config.file_path = dir.path() / "agent.log";
    ASSERT_TRUE(init_logging(config, "quarvel-snmp-agent"));
    // Warn maps to 2. Info is filtered out, so only the warn call formats its argument.
    EXPECT_EQ(log::max_level(), 2);
    EXPECT_TRUE(log::enabled(log::Level::Warn));
    EXPECT_FALSE(log::enabled(log::Level::Info));
    log::info("t", "filtered {}", Counted{&formatted});
    log::warn("t", "written {}", Counted{&formatted});
    EXPECT_EQ(formatted, 1);
    const auto text = dir.read("agent.log");
    // Only the end of the line is compared, so the stamp at the front is not checked.
    EXPECT_TRUE(text.ends_with("WARN  t - written counted\n")) << text;
}

} // namespace
} // namespace quarvel::agent::app::logging

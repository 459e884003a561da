/*
 * Tests parse_command_line and usage_text directly, without running the executable. The parsed
 * helper reports a failed parse as a test failure and returns default Options, so the remaining
 * expectations still run. The cases cover the defaults, every option given at once, the usage
 * layout, and which argument becomes the configuration path.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "agent/app/command_line.hpp"

namespace quarvel::agent::app {
namespace {

using config::LoggingDestination;
using config::LoggingLevel;

Options parsed(std::vector<std::string> arguments) {
    auto options = parse_command_line(arguments);
    // error() is read only on the failure branch, where the expected holds an error.
    EXPECT_TRUE(options) << (options ? "" : options.error().standard_error);
    return options ? *options : Options{};
}

TEST(CommandLine, DefaultsWithoutArguments) {
    const auto options = parsed({});
    EXPECT_EQ(options.config_path, "SnmpAgent.xml");
    EXPECT_FALSE(options.check_config);
    EXPECT_FALSE(options.logging.level);
    EXPECT_FALSE(options.logging.destination);
    EXPECT_FALSE(options.logging.file_path);
    EXPECT_FALSE(options.logging.max_file_size_bytes);
    EXPECT_FALSE(options.logging.max_files);
}

// Values are trimmed and matched without regard to case: "WARNING" gives Warn, " File " gives
// File, and " +1024 " parses to 1024 with its leading plus sign.
TEST(CommandLine, ReadsEveryOption) {
    const auto options = parsed({"--check-config", "--log-level", "WARNING", "--log-destination",
                                 " File ", "--log-file", "/var/log/a.log", "--log-max-size",
                                 " +1024 ", "--log-max-files", "100", "-c", "x.xml"});
    EXPECT_EQ(options.config_path, "x.xml");
    EXPECT_TRUE(options.check_config);
    EXPECT_EQ(options.logging.level, LoggingLevel::Warn);
    EXPECT_EQ(options.logging.destination, LoggingDestination::File);
    EXPECT_EQ(options.logging.file_path, "/var/log/a.log");
    EXPECT_EQ(options.logging.max_file_size_bytes, 1024u);
    EXPECT_EQ(options.logging.max_files, 100u);
}

TEST(CommandLine, UsageKeepsItsSpacing) {
    const auto usage = usage_text();
    for (const auto* line : {"Quarvel Free SNMP Agent 1.0.0\nUsage: quarvel-snmp-agent [OPTIONS] "
                             "[CONFIG]\n\nOptions:\n",
                             "\n-c, --config PATH   Use the specified SnmpAgent.xml file\n",
                             "\n--service      Run under the Windows Service Control Manager\n",
                             "\n-h, --help         Show this help\n-V, --version      Show the "
                             "version\n"}) {
        EXPECT_NE(usage.find(line), std::string::npos) << line;
    }
    // The count of fourteen newlines pins the overall line layout, which the substring checks
    // above cannot do.
    EXPECT_EQ(std::ranges::count(usage, '\n'), 14);
}

struct PathCase {
    std::vector<std::string> arguments;
    std::string_view config_path;
};

class ConfigPath : public ::testing::TestWithParam<PathCase> {};

// The last path given wins, whether positional or after -c or --config. The word after -c is taken
// as the path even when it looks like an option, as with -h, and an empty argument gives an empty
// path.
TEST_P(ConfigPath, FollowsTheWalkOrder) {
    EXPECT_EQ(parsed(GetParam().arguments).config_path.native(), GetParam().config_path);
}

// The last case shows that a --log-max-size value at the top of its range consumes only its own
// value, leaving the positional path intact.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigPath,
    ::testing::Values(PathCase{{"a.xml"}, "a.xml"}, PathCase{{"a.xml", "-c", "b.xml"}, "b.xml"},
                      PathCase{{"-c", "a.xml", "--config", "b.xml"}, "b.xml"}, PathCase{{""}, ""},
                      PathCase{{"-c", "-h"}, "-h"}, PathCase{{"caf\xE9.xml"}, "caf\xE9.xml"},
                      PathCase{{"-c", "caf\xE9.xml"}, "caf\xE9.xml"},
                      PathCase{{"--log-max-size", "1099511627776", "a"}, "a"}));

} // namespace
} // namespace quarvel::agent::app

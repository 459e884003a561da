// Runs the real quarvel-snmp-agent executable and checks what it prints and its exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "agent/app/command_line.hpp"
#include "agent/app/foreground.hpp"
#include "agent/core/tests/temp_dir.hpp"

namespace quarvel::agent::app {
namespace {

// What one run produced. A status of -1 means the spawn failed or the child did not exit normally.
struct Outcome {
    std::string standard_output;
    std::string standard_error;
    int status = -1;
};

// Runs the agent with `arguments` in the directory `cwd`.
Outcome run_agent_binary(const std::vector<std::string>& arguments,
                         const std::filesystem::path& cwd) {
    // Output goes to files in a private temporary directory, so no pipe has to be drained while
    // the child runs; the files are read after waitpid returns.
    const TempDir capture;
    const auto out_path = capture.path() / "stdout";
    const auto err_path = capture.path() / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The child changes to cwd before running, so relative paths, including the default
    // SnmpAgent.xml, resolve inside that directory.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // argv[0] is the binary path. The const_casts are needed because posix_spawn takes char
    // pointers, and the strings stay alive because arguments outlives the spawn.
    std::vector<char*> argv{const_cast<char*>(QUARVEL_AGENT_BINARY)};
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    // posix_spawn requires argv to end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, QUARVEL_AGENT_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn returns an Outcome with empty output and status -1, so every expectation on
    // it fails.
    if (spawned != 0) {
        return {};
    }
    int wait_status = 0;
    ::waitpid(pid, &wait_status, 0);
    // Only a normal exit yields a status; a child ended by a signal reports -1.
    return {capture.read("stdout"), capture.read("stderr"),
            WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1};
}

struct CommandCase {
    std::vector<std::string> arguments;
    std::string standard_output;
    std::string standard_error;
    int status;
};

std::string error_line(std::string_view message) {
    return fmt::format("quarvel-snmp-agent: {}\n", message);
}

// A command-line error: the message on standard error, the usage on standard output, status 2.
CommandCase refused(std::vector<std::string> arguments, std::string_view message) {
    return {std::move(arguments), usage_text(), error_line(message), 2};
}

class Executable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Executable, PrintsAndExitsAsTheCommandLineSays) {
    const TempDir cwd;
    // Each case runs in a fresh empty directory, so no SnmpAgent.xml is ever present there.
    const auto outcome = run_agent_binary(GetParam().arguments, cwd.path());
    EXPECT_EQ(outcome.standard_output, GetParam().standard_output);
    EXPECT_EQ(outcome.standard_error, GetParam().standard_error);
    EXPECT_EQ(outcome.status, GetParam().status);
}

const std::string version_line = "Quarvel Free SNMP Agent 1.0.0\n";
// The received value appears trimmed and lowercased, as the " LOUD " case expects with "loud".
const std::string level_error = "invalid agent configuration: logging.level must be off, error, "
                                "warn, info, debug, or trace, received ";
// Both ends of the range are tested one step past: 1023 and 1099511627777 are refused.
const std::string size_range = "--log-max-size must be between 1024 and 1099511627776";
const std::string files_range = "--log-max-files must be between 1 and 100";

// Help and version win over anything after them, including unknown options and extra paths, and
// exit 0 with nothing on standard error. A missing configuration file gives status 1 with no
// usage. Command-line mistakes print usage and exit 2, and arguments are checked in order, so an
// unknown option before -h is still refused. A leading plus sign is accepted elsewhere, but "-5"
// fails as an invalid digit. --service off Windows exits 2 without printing usage.
INSTANTIATE_TEST_SUITE_P(
    Cases, Executable,
    ::testing::Values(
        CommandCase{{"-h"}, usage_text(), "", 0},
        CommandCase{{"--help", "--bogus"}, usage_text(), "", 0},
        CommandCase{{"-V"}, version_line, "", 0},
        CommandCase{{"--version", "a.xml", "b.xml"}, version_line, "", 0},
        CommandCase{{},
                    "",
                    error_line("invalid agent configuration: configuration file was not found: "
                               "SnmpAgent.xml"),
                    1},
        CommandCase{{"--check-config", "missing.xml"},
                    "",
                    error_line("invalid agent configuration: configuration file was not found: "
                               "missing.xml"),
                    1},
        refused({"a.xml", "b.xml"}, "unexpected argument: b.xml"),
        refused({"-c", "b.xml", "a.xml"}, "unexpected argument: a.xml"),
        refused({"-c"}, "--config requires a value"),
        refused({"a.xml", "--config"}, "--config requires a value"),
        refused({"--log-level"}, "--log-level requires a value"),
        refused({"--log-file"}, "--log-file requires a value"),
        refused({"--log-level", "\xFF"}, "--log-level requires a valid Unicode value"),
        refused({"a.xml", "\xFF"}, "an argument is not valid Unicode"),
        refused({"--log-level", " LOUD "}, level_error + "loud"),
        refused({"--log-destination", "Pipe"},
                "invalid agent configuration: logging.destination must be stderr, file, or "
                "syslog, received pipe"),
        refused({"--log-max-size", "1023"}, size_range),
        refused({"--log-max-size", "1099511627777"}, size_range),
        refused({"--log-max-size", "abc"}, "invalid --log-max-size: invalid digit found in string"),
        refused({"--log-max-size", ""},
                "invalid --log-max-size: cannot parse integer from empty string"),
        refused({"--log-max-size", "99999999999999999999"},
                "invalid --log-max-size: number too large to fit in target type"),
        refused({"--log-max-size", "-5"}, "invalid --log-max-size: invalid digit found in string"),
        refused({"--log-max-files", "0"}, files_range),
        refused({"--log-max-files", "101"}, files_range),
        refused({"--log-max-files", "2x"},
                "invalid --log-max-files: invalid digit found in string"),
        refused({"--bogus", "-h"}, "unknown option: --bogus"),
        refused({"--service", "--bogus"}, "unknown option: --bogus"),
        refused({"-"}, "unknown option: -"),
        refused({"--config=a.xml"}, "unknown option: --config=a.xml"),
        refused({"-cV"}, "unknown option: -cV"), refused({"--Help"}, "unknown option: --Help"),
        CommandCase{{"--service", "--check-config"},
                    "",
                    error_line("--service is supported only on Windows"),
                    2}));

TEST(ExecutableCheckConfig, AcceptsTheSampleConfiguration) {
    const auto outcome =
        run_agent_binary({"--check-config", "config/SnmpAgent.xml"}, QUARVEL_SOURCE_DIR);
    EXPECT_EQ(outcome.standard_output, "Configuration is valid: config/SnmpAgent.xml\n");
    EXPECT_EQ(outcome.standard_error, "");
    EXPECT_EQ(outcome.status, 0);
}

TEST(ExecutableCheckConfig, ShowsTheConfigurationPathAsTyped) {
    const TempDir dir;
    dir.write("config/agent.xml", "<SnmpAgent><properties/></SnmpAgent>");
    dir.write("caf\xE9.xml", "<SnmpAgent><properties/></SnmpAgent>");
    // A relative path that names no file is found under config/ but shown as typed.
    auto outcome = run_agent_binary({"--check-config", "agent.xml"}, dir.path());
    EXPECT_EQ(outcome.standard_output, "Configuration is valid: agent.xml\n");
    EXPECT_EQ(outcome.status, 0);
    // A positional path given before --check-config is still the configuration. The expected
    // output shows how the printed path differs from the raw argument bytes.
    outcome = run_agent_binary({"caf\xE9.xml", "--check-config"}, dir.path());
    EXPECT_EQ(outcome.standard_output, "Configuration is valid: caf\xEF\xBF\xBD.xml\n");
    EXPECT_EQ(outcome.status, 0);
}

TEST(ExecutableCheckConfig, InvalidConfigurationExitsWithStatusOne) {
    const TempDir dir;
    // Well-formed XML with the wrong root element is a configuration error: status 1 and nothing
    // on standard output.
    dir.write("bad.xml", "<Agent><properties/></Agent>");
    const auto outcome = run_agent_binary({"--check-config", "bad.xml"}, dir.path());
    EXPECT_EQ(outcome.standard_output, "");
    EXPECT_EQ(outcome.standard_error,
              error_line("invalid agent configuration: root element must be <SnmpAgent>"));
    EXPECT_EQ(outcome.status, 1);
}

TEST(Foreground, FileLoggingChosenOnTheCommandLineGoesBesideTheConfigurationAsTyped) {
    // The log file is agent.log in the directory of the configuration path as typed. A bare file
    // name gives a bare agent.log, and an empty path gives ./agent.log.
    EXPECT_EQ(default_log_file("/etc/agent/SnmpAgent.xml"), "/etc/agent/agent.log");
    EXPECT_EQ(default_log_file("SnmpAgent.xml"), "agent.log");
    EXPECT_EQ(default_log_file("conf/a.xml"), "conf/agent.log");
    EXPECT_EQ(default_log_file(""), "./agent.log");
}

} // namespace
} // namespace quarvel::agent::app

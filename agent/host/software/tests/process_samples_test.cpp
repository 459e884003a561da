/*
 * Tests how /proc entries become ProcessSample values: state letters mapped to hrSWRunStatus,
 * getconf output read as a clock-tick rate, and tick counts scaled to hundredths. It also runs
 * collect_processes over fixture /proc trees, where texts that are not UTF-8 are decoded lossily
 * and parameters are the arguments after the program, read up to parameters_limit octets.
 */
#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/host/software/process_samples.hpp"
#include "snmp/utf8.hpp"

namespace quarvel::agent::software {
namespace {

struct StatusCase {
    char state;
    std::int32_t status;
};

TEST(RunStatus, MapsEveryStateLetter) {
    const StatusCase cases[] = {
        {'R', 1}, {'I', 2}, {'W', 2}, {'S', 3}, {'T', 3}, {'t', 3}, {'K', 3},
        {'P', 3}, {'D', 3}, {'Z', 4}, {'X', 4}, {'x', 4}, {'?', 3}, {'q', 3},
    };
    for (const auto& [state, status] : cases) {
        EXPECT_EQ(run_status(state), status) << state;
    }
}

struct RateCase {
    std::optional<std::string> output;
    std::uint64_t rate;
};

TEST(ClockTickRate, FallsBackTo100) {
    // Only a positive decimal, optionally signed with + and surrounded by whitespace, is taken.
    // Zero, empty, negative, non-digit or non-UTF-8 output, and a failed command, all give 100.
    const RateCase cases[] = {
        {"250\n", 250}, {" +1000 \n", 1000}, {"0\n", 100},  {"", 100},
        {"abc", 100},   {"-5", 100},         {"\xff", 100}, {std::nullopt, 100},
    };
    for (const auto& [output, rate] : cases) {
        std::optional<snmp::Bytes> bytes;
        if (output) {
            bytes = snmp::Bytes(output->begin(), output->end());
        }
        EXPECT_EQ(clock_tick_rate(bytes), rate) << output.value_or("(failed)");
    }
}

struct CpuCase {
    std::optional<std::uint64_t> ticks;
    std::uint64_t rate;
    std::optional<std::uint64_t> hundredths;
};

TEST(CpuHundredths, ScalesTicksAndRefusesOverflow) {
    // Hundredths are ticks × 100 / rate, rounded down: 42 ticks at 250 Hz give 4200 / 250 = 16.
    // 2^62 × 100 does not fit in 64 bits, so it gives nothing, as does a rate of 0.
    const CpuCase cases[] = {
        {42, 100, 42},
        {42, 250, 16},
        {1, 1000, 0},
        {std::uint64_t{1} << 62, 100, std::nullopt},
        {std::nullopt, 100, std::nullopt},
        {5, 0, std::nullopt},
    };
    for (const auto& [ticks, rate, hundredths] : cases) {
        EXPECT_EQ(cpu_hundredths(ticks, rate), hundredths) << ticks.value_or(0) << "/" << rate;
    }
}

// Two processes in a fixture /proc: a kernel thread and a program with non-UTF-8 texts.
class CollectProcessesTest : public ::testing::Test {
protected:
    CollectProcessesTest() {
        // utime and stime are fields 14 and 15. Pid 2 has 3 + 4 = 7 ticks, which is 700 / 250 = 2
        // hundredths; pid 77 has 500 ticks, 200 hundredths at 250 Hz and 500 at 100 Hz. Pid 77's
        // rss, field 24, is 1024 pages.
        root.write("proc/2/stat", "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 3 4 0 0 20 0 1 0 "
                                  "2 0 0 18446744073709551615 0 0 0 0 0 0 0 2147483647 0 0\n");
        root.write("proc/77/stat", "77 (app\xff) R 1 77 77 0 -1 4194560 0 0 0 0 250 250 0 0 20 0 "
                                   "1 0 500 1000 1024 18446744073709551615 0 0 0 0 0 0 0 0 0 0\n");
        // The command line is NUL-separated: the program, then "--x" with an invalid octet, then
        // "a b".
        root.write("proc/77/cmdline", std::string("app\0--x\xfe\0a b\0", 13));
        // The link need not resolve; only its target text is read.
        std::filesystem::create_symlink("/opt/\xff/app", root.path() / "proc/77/exe");
    }
    TempDir root;
};

TEST_F(CollectProcessesTest, BuildsSamplesWithLossyTexts) {
    platform::ProcessTable table(root.path(), platform::ProcessDetail::ColumnsAndArguments);
    const auto samples = collect_processes(table, true, 250);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].pid, 2);
    EXPECT_EQ(samples[0].run_type, run_type_device_driver);
    EXPECT_EQ(samples[0].cpu_time, 2u);
    EXPECT_EQ(samples[1].name, "app\uFFFD");
    EXPECT_EQ(samples[1].path, "/opt/\uFFFD/app");
    EXPECT_EQ(samples[1].parameters, "--x\uFFFD a b");
    EXPECT_EQ(samples[1].run_type, run_type_application);
    EXPECT_EQ(samples[1].run_status, 1);
    EXPECT_EQ(samples[1].cpu_time, 200u);
    // Memory is the resident page count times the page size, in bytes.
    EXPECT_EQ(samples[1].memory, 1024u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
}

// The parameters collected of a process whose command line is `cmdline`.
std::string collected_parameters(const std::string& cmdline) {
    const TempDir root;
    root.write("proc/9/stat", "9 (app) S 1 9 9 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 50 1000 10 "
                              "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0\n");
    root.write("proc/9/cmdline", cmdline);
    auto table = running_process_table(root.path(), true);
    const auto samples = collect_processes(table, true, 100);
    // "(no process)" keeps a failed collection apart from empty parameters.
    return samples.size() == 1 ? samples[0].parameters : "(no process)";
}

struct ParametersCase {
    const char* name;
    std::string cmdline;
    std::string parameters;
};

TEST(CollectProcesses, ParametersAreTheArgumentsAfterTheProgram) {
    // Arguments after the program are joined with single spaces, so an empty argument leaves a
    // leading space. Text with no NUL, such as a rewritten title, gives no parameters.
    const ParametersCase cases[] = {
        {"one argument",
         std::string("/bin/sleep\0"
                     "1024\0",
                     16),
         "1024"},
        {"several, one holding a space", std::string("app\0-x\0a b\0", 11), "-x a b"},
        {"an empty argument", std::string("app\0\0b\0", 7), " b"},
        {"the program alone", std::string("app\0", 4), ""},
        {"a title rewritten over the arguments", "sshd: user@pts/0", ""},
        {"none (a kernel thread)", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(collected_parameters(c.cmdline), c.parameters);
    }
}

TEST(CollectProcesses, ParametersAfterALongProgramNameAreReadAsFarAsServed) {
    const std::string name(5000, 'x');
    const std::string grin = "\xF0\x9F\x98\x80";
    const ParametersCase cases[] = {
        {"a shell under a long name", name + std::string("\0-c\0sleep 60\0", 13), "-c sleep 60"},
        {"arguments longer than served", name + '\0' + std::string(200, 'a'),
         std::string(parameters_limit, 'a')},
        // Read whole, the character does not fit and is left out; cut by the read, it would be
        // served as a replacement character.
        {"a character across the served end", name + '\0' + std::string(125, 'a') + grin + "b",
         std::string(125, 'a')},
        {"a character that ends the served octets",
         name + '\0' + std::string(124, 'a') + grin + "b", std::string(124, 'a') + grin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Collected parameters are cut again to parameters_limit, as they are when served.
        EXPECT_EQ(snmp::truncate_utf8(collected_parameters(c.cmdline), parameters_limit),
                  c.parameters);
    }
}

TEST_F(CollectProcessesTest, ParametersStayEmptyWhenNotIncluded) {
    platform::ProcessTable table(root.path(), platform::ProcessDetail::Columns);
    // With Columns detail and parameters excluded, the command line is not served; at 100 Hz, pid
    // 77's 500 ticks are 500 hundredths.
    const auto samples = collect_processes(table, false, 100);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[1].parameters, "");
    EXPECT_EQ(samples[1].cpu_time, 500u);
}

} // namespace
} // namespace quarvel::agent::software

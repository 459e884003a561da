/*
 * Tests the helpers that turn an extension row into a process invocation and its stdout into
 * cached output. It covers how output_from_stdout splits and truncates, how command_invocation
 * parses arguments for direct and shell execution, how output_cache_expired treats the cache time,
 * and how needs_run chooses between the two kinds of run. Each parameterized suite feeds a table
 * of cases through one helper and compares the result with the expected value. PrintTo gives every
 * instance its case name in test output, and command_row builds the minimal row each case needs.
 */
#include <gtest/gtest.h>

#include "agent/extend/extend_command.hpp"

namespace quarvel::agent::extend {
namespace {

using namespace std::chrono_literals;

// Sets only the fields that the invocation and expiry helpers read, so status, cache time and
// output keep their defaults unless a test assigns them.
ExtendRow command_row(std::string command, std::string args, config::ExtendExecType type) {
    ExtendRow row;
    row.command = std::move(command);
    row.args = std::move(args);
    row.exec_type = type;
    return row;
}

// Copies the text octet by octet, so zero bytes inside a sized std::string survive into the Bytes.
snmp::Bytes bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// One stdout sample, with the lines it must split into and the full-output value it must keep.
struct OutputCase {
    const char* name;
    std::string stdout_text;
    std::vector<std::string> lines;
    std::string full; // empty: the whole output
};

// Names each parameterized instance by its case name instead of printing the whole struct.
void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.name;
}

class OutputFromStdout : public testing::TestWithParam<OutputCase> {};

// The result 3 and generation 7 must pass through unchanged, and first_line must be the first
// split line, or empty when there are no lines.
TEST_P(OutputFromStdout, SplitsLinesAndKeepsTheFullOutputPrefix) {
    const auto& c = GetParam();
    const auto now = Clock::now();
    const auto output = output_from_stdout(bytes(c.stdout_text), 3, 7, now);
    std::vector<snmp::Bytes> lines;
    for (const auto& line : c.lines) {
        lines.push_back(bytes(line));
    }
    EXPECT_EQ(output.lines, lines);
    EXPECT_EQ(output.first_line, lines.empty() ? snmp::Bytes{} : lines.front());
    // When the expected full output is empty, the whole stdout is expected, which holds for every
    // case under the truncation limit.
    EXPECT_EQ(output.full, bytes(c.full.empty() ? c.stdout_text : c.full));
    EXPECT_EQ(output.result, 3);
    EXPECT_EQ(output.generation, 7u);
    EXPECT_EQ(output.updated_at, now);
}

// Gives the lines "0", "1" and so on up to count - 1, enough to pass the line cap.
std::vector<std::string> numbered(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        lines.push_back(std::to_string(i));
    }
    return lines;
}

// Ends every line with a newline, the last one included.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// A CRLF ending loses only its one carriage return, so "a\r\r\n" keeps "a\r". A missing final
// newline still ends a line, a lone newline gives one empty line, and empty stdout gives none. A
// 300-octet line is cut to 255 octets in both the line and the full output. 2000 lines keep only
// the first 1024 lines, while the full output is the first 255 octets of the text.
INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputFromStdout,
    testing::Values(OutputCase{"crlf", "a\r\nb\n", {"a", "b"}, ""},
                    OutputCase{"no trailing newline", "a\nb", {"a", "b"}, ""},
                    OutputCase{"empty", "", {}, ""}, OutputCase{"lone newline", "\n", {""}, ""},
                    OutputCase{"inner empty line", "a\n\nb\n", {"a", "", "b"}, ""},
                    OutputCase{"one carriage return only", "a\r\r\n", {"a\r"}, ""},
                    OutputCase{"binary",
                               std::string("\x00\xff\n\x80", 4),
                               {std::string("\x00\xff", 2), "\x80"},
                               ""},
                    OutputCase{"line of 300 octets",
                               std::string(300, 'x') + "\n",
                               {std::string(255, 'x')},
                               std::string(255, 'x')},
                    OutputCase{"2000 lines", joined(numbered(2000)), numbered(1024),
                               joined(numbered(2000)).substr(0, 255)}));

// A row's exec type, command and argument string, with the program and argument vector they must
// produce.
struct InvocationCase {
    const char* name;
    config::ExtendExecType type;
    std::string command;
    std::string args;
    CommandInvocation expected;
};

void PrintTo(const InvocationCase& c, std::ostream* out) {
    *out << c.name;
}

class Invocation : public testing::TestWithParam<InvocationCase> {};

// The invocation must succeed, and its error is printed if it does not.
TEST_P(Invocation, BuildsProgramAndArguments) {
    const auto& c = GetParam();
    const auto row = command_row(c.command, c.args, c.type);
    const auto invocation = command_invocation(row);
    ASSERT_TRUE(invocation) << invocation.error();
    EXPECT_EQ(*invocation, c.expected);
}

using enum config::ExtendExecType;

// Exec rows split their arguments shell-style. Quotes group words, and a backslash escapes outside
// quotes or escapes a double quote inside double quotes. Single quotes keep backslashes literally.
// Adjacent quoted and bare pieces join into one argument, an empty pair of quotes gives an empty
// argument, and Unicode white space such as U+3000 separates words. Shell rows run /bin/sh -c with
// the command and args joined by one space, the args kept verbatim ("echo" plus " $HOME x" gives
// "echo  $HOME x"). Args made only of blanks leave the command unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rows, Invocation,
    testing::Values(
        InvocationCase{"quoting",
                       Exec,
                       "/bin/echo",
                       R"(word "a phrase" 'back\slash' two\ words)",
                       {"/bin/echo", {"word", "a phrase", R"(back\slash)", "two words"}}},
        InvocationCase{
            "empty quotes alone", Exec, "/bin/echo", R"(a "" b)", {"/bin/echo", {"a", "", "b"}}},
        InvocationCase{
            "joined pieces", Exec, "/bin/echo", R"(a"b c"'d')", {"/bin/echo", {"ab cd"}}},
        InvocationCase{"escaped quote in double quotes",
                       Exec,
                       "/bin/echo",
                       R"("a\"b")",
                       {"/bin/echo", {"a\"b"}}},
        InvocationCase{"unicode white space",
                       Exec,
                       "/bin/echo",
                       "a\u3000b\t\n c",
                       {"/bin/echo", {"a", "b", "c"}}},
        InvocationCase{"no args", Exec, "/bin/true", "", {"/bin/true", {}}},
        InvocationCase{
            "shell with args", Shell, "echo", " $HOME x", {"/bin/sh", {"-c", "echo  $HOME x"}}},
        InvocationCase{
            "shell with blank args", Shell, "echo hi", "  \t", {"/bin/sh", {"-c", "echo hi"}}}));

// An open double quote, an open single quote and a trailing backslash must each fail with the same
// invalid-value error.
TEST(Invocation, RefusesAnUnfinishedQuoteOrEscape) {
    for (const auto* args : {R"(a "b)", "a 'b", R"(a\)"}) {
        const auto row = command_row("/bin/echo", args, Exec);
        const auto invocation = command_invocation(row);
        ASSERT_FALSE(invocation) << args;
        EXPECT_EQ(invocation.error(),
                  ManagedObjectError::invalid_value(
                      "extension arguments contain an unfinished quote or escape"));
    }
}

// One expiry scenario: the run type, the cache time in seconds, how long before now the row last
// stored output, and the expected answer.
struct ExpiryCase {
    const char* name;
    config::ExtendRunType run_type;
    std::int32_t cache_time;
    std::optional<Clock::duration> ran_ago; // nothing: never ran
    bool expired;
};

void PrintTo(const ExpiryCase& c, std::ostream* out) {
    *out << c.name;
}

class CacheExpiry : public testing::TestWithParam<ExpiryCase> {};

// now is one hour after the clock's epoch, so subtracting ran_ago never goes before the epoch. A
// row that never ran keeps updated_at unset.
TEST_P(CacheExpiry, FollowsTheCacheTimeInWholeSeconds) {
    const auto& c = GetParam();
    const auto now = Clock::time_point{} + 1h;
    auto row = command_row("/bin/true", "", config::ExtendExecType::Exec);
    row.cache_time = c.cache_time;
    row.run_type = c.run_type;
    if (c.ran_ago) {
        row.output.updated_at = now - *c.ran_ago;
    }
    EXPECT_EQ(output_cache_expired(row, now), c.expired);
}

using enum config::ExtendRunType;

// Expiry starts at exactly the cache time: with a cache time of 5, output 4999 ms old is fresh and
// output 5 s old is expired. A cache time of 0 or -1 expires output right after a run. A row that
// never ran is expired, but a run-on-set row never expires, even with cache time 0 and no run.
INSTANTIATE_TEST_SUITE_P(Rows, CacheExpiry,
                         testing::Values(ExpiryCase{"never ran", RunOnRead, 5, std::nullopt, true},
                                         ExpiryCase{"fresh", RunOnRead, 5, 4999ms, false},
                                         ExpiryCase{"just expired", RunOnRead, 5, 5s, true},
                                         ExpiryCase{"cache time 0", RunOnRead, 0, 0s, true},
                                         ExpiryCase{"cache time -1", RunOnRead, -1, 0s, true},
                                         ExpiryCase{"run on set never expires", RunOnSet, 0,
                                                    std::nullopt, false}));

// With the flag true, only run-on-set rows need a run; with it false, only run-on-read rows do,
// and this one qualifies because it never ran and so is expired. A row that is not active, or
// whose command is empty, never needs a run.
TEST(NeedsRun, OnlyActiveRowsWithACommandRun) {
    const auto now = Clock::now();
    auto row = command_row("/bin/true", "", config::ExtendExecType::Exec);
    row.status = RowStatus::active;
    row.run_type = RunOnSet;
    EXPECT_TRUE(needs_run(row, true, now));
    EXPECT_FALSE(needs_run(row, false, now));
    row.run_type = RunOnRead;
    EXPECT_FALSE(needs_run(row, true, now));
    EXPECT_TRUE(needs_run(row, false, now));
    row.status = RowStatus::not_in_service;
    EXPECT_FALSE(needs_run(row, false, now));
    row.status = RowStatus::active;
    row.command.clear();
    EXPECT_FALSE(needs_run(row, false, now));
}

} // namespace
} // namespace quarvel::agent::extend

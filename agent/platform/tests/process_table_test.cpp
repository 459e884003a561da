/*
 * Tests parse_process_stat on hand-built stat lines, and ProcessTable on fake proc trees written
 * under a temporary directory. The fixture writes each process's stat, cmdline and exe link. A
 * table is then built over that root with a detail level, and entries(), which comes out in pid
 * order, is read after each refresh. The tests fix how stat, statm, cmdline and the exe link feed
 * an entry, and what each detail level fills in. They also fix when path and arguments are read
 * again across refreshes, and how far arguments are read after a long program name.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/platform/process_table.hpp"

namespace quarvel::agent::platform {
namespace {

// A stat line whose fields after the name are: state, flags, utime, stime, start time, rss pages
// and the program image.
std::string stat_line(std::int32_t pid, std::string_view name, char state, std::uint32_t flags,
                      std::uint64_t utime, std::uint64_t stime, std::uint64_t start,
                      std::uint64_t rss, ProgramImage image = {}) {
    // Counting the pid as field 1, flags land in field 9, utime and stime in 14 and 15, start time
    // in 22, rss in 24 and the three image values in 26 to 28; every other field is a fixed
    // filler.
    return std::to_string(pid) + " (" + std::string(name) + ") " + state + " 1 1 1 0 -1 " +
           std::to_string(flags) + " 0 0 0 0 " + std::to_string(utime) + " " +
           std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(start) + " 1000 " +
           std::to_string(rss) + " 18446744073709551615 " + std::to_string(image.start_code) + " " +
           std::to_string(image.end_code) + " " + std::to_string(image.start_stack) +
           " 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
}

// A program image as a root reader sees one: code of a position-independent executable, a stack.
constexpr ProgramImage shown_image{94000000000000, 94000000065536, 140730000000000};

// An empty name means parsing must fail; cpu_ticks is utime plus stime, empty when that sum
// overflows 64 bits.
struct StatCase {
    std::string line;
    std::optional<std::string> name;
    char state = '?';
    bool kernel_thread = false;
    std::optional<std::uint64_t> cpu_ticks;
    ProgramImage image;
};

TEST(ParseProcessStat, TakesTheNameUpToTheLastParenthesis) {
    // The name runs up to the last ')', so "a) (b c" stays whole, and an empty name is allowed. 30
    // + 12 gives 42 ticks, while the largest u64 plus 1 overflows and gives none. Flags 0x208040
    // carry the 0x00200000 bit that the loop reads as a kernel thread, and 0x400100 do not. A line
    // cut after rss gives an empty image. A line cut early, a name without parentheses and an
    // empty line all fail.
    const StatCase cases[] = {
        {stat_line(7, "bash", 'S', 0x400100, 30, 12, 99, 5, shown_image), "bash", 'S', false, 42,
         shown_image},
        {stat_line(7, "a) (b c", 'R', 0, 1, 2, 99, 5), "a) (b c", 'R', false, 3, {}},
        {stat_line(7, "", 'Z', 0, 0, 0, 99, 0), "", 'Z', false, 0, {}},
        {stat_line(2, "kthreadd", 'S', 0x208040, 0, 0, 0, 0), "kthreadd", 'S', true, 0, {}},
        {stat_line(9, "x", 'T', 0, 18446744073709551615u, 1, 9, 0),
         "x",
         'T',
         false,
         std::nullopt,
         {}},
        // Not ours to inspect: the kernel hides the image behind 1, 1 and 0.
        {stat_line(7, "su", 'S', 0, 0, 0, 99, 5, {1, 1, 0}), "su", 'S', false, 0, {1, 1, 0}},
        // A line that ends after the resident pages still gives its fields, without an image.
        {"7 (bash) S 1 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 9 1 3\n", "bash", 'S', false, 2, {}},
        {"7 (bash) S 1 1", std::nullopt, '?', false, std::nullopt, {}},
        {"7 bash S 1 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 9 1 1 1",
         std::nullopt,
         '?',
         false,
         std::nullopt,
         {}},
        {"", std::nullopt, '?', false, std::nullopt, {}},
    };
    for (const auto& [line, name, state, kernel_thread, cpu_ticks, image] : cases) {
        const auto stat = parse_process_stat(line);
        ASSERT_EQ(stat.has_value(), name.has_value()) << line;
        if (!stat) {
            continue;
        }
        EXPECT_EQ(stat->name, *name) << line;
        EXPECT_EQ(stat->state, state) << line;
        EXPECT_EQ((stat->flags & 0x00200000) != 0, kernel_thread) << line;
        EXPECT_EQ(stat->cpu_ticks, cpu_ticks) << line;
        EXPECT_EQ(stat->image, image) << line;
    }
    // The {1, 1, 0} image of a hidden process does not count as shown.
    EXPECT_TRUE(shown_image.shown());
    EXPECT_FALSE((ProgramImage{1, 1, 0}.shown()));
}

class ProcessTableTest : public ::testing::Test {
protected:
    // Writes proc/<pid> with a stat line of utime 5, stime 7 and 3 rss pages, plus the raw
    // cmdline. The old exe link is removed first so that a step can replace or drop it; an empty
    // exe leaves no link.
    void process(std::int32_t pid, std::string_view name, char state, std::string cmdline,
                 std::string exe, std::uint64_t start = 100, std::uint32_t flags = 0,
                 ProgramImage image = {}) const {
        const auto dir = "proc/" + std::to_string(pid);
        root.write(dir + "/stat", stat_line(pid, name, state, flags, 5, 7, start, 3, image));
        root.write(dir + "/cmdline", cmdline);
        std::filesystem::remove(root.path() / dir / "exe");
        if (!exe.empty()) {
            std::filesystem::create_symlink(exe, root.path() / dir / "exe");
        }
    }

    TempDir root;
};

// Directories written in the order 1, 2, 40, 7 come out in pid order, and self, which is not a
// pid, is left out. init's memory is 3 rss pages times the page size, and its ticks are 5 + 7 =
// 12. cmdline is split at NULs, and a final NUL ends the last argument rather than adding an empty
// one.
TEST_F(ProcessTableTest, ReadsEveryColumnOfEveryProcess) {
    process(1, "init", 'S', std::string("/sbin/init\0splash\0", 18), "/usr/lib/systemd/systemd");
    process(2, "kthreadd", 'S', "", "", 100, 0x00208040);
    process(40, "my (odd) name", 'Z', "", "/opt/x");
    process(7, "sh", 'T', std::string("sh\0-c\0echo a b\0", 15), "/bin/dash");
    // statm's second field, 9, is the resident page count expected for process 7.
    root.write("proc/7/statm", "2000 9 5 1 0 100 0\n");
    root.write("proc/self/stat", "not a process");
    root.write("proc/uptime", "1 1\n");
    ProcessTable table(root.path(), ProcessDetail::ColumnsAndArguments);
    table.refresh();
    const auto& entries = table.entries();
    ASSERT_EQ(entries.size(), 4u);
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(entries[0].pid, 1);
    EXPECT_EQ(entries[0].path, "/usr/lib/systemd/systemd");
    EXPECT_EQ(entries[0].arguments, (std::vector<std::string>{"/sbin/init", "splash"}));
    EXPECT_EQ(entries[0].memory, 3 * page);
    EXPECT_EQ(entries[0].cpu_ticks, 12u);
    EXPECT_FALSE(entries[0].kernel_thread);
    EXPECT_EQ(entries[1].name, "kthreadd");
    EXPECT_TRUE(entries[1].kernel_thread);
    EXPECT_EQ(entries[1].path, "");
    EXPECT_TRUE(entries[1].arguments.empty());
    EXPECT_EQ(entries[2].pid, 7);
    EXPECT_EQ(entries[2].state, 'T');
    EXPECT_EQ(entries[2].arguments, (std::vector<std::string>{"sh", "-c", "echo a b"}));
    // statm's exact figure wins over stat's.
    EXPECT_EQ(entries[2].memory, 9 * page);
    EXPECT_EQ(entries[3].name, "my (odd) name");
    EXPECT_EQ(entries[3].state, 'Z');
}

// A pid directory that has no stat, or whose stat ends before its name closes, is left out without
// failing the refresh.
TEST_F(ProcessTableTest, SkipsAProcessWhoseStatIsGoneOrBroken) {
    process(1, "init", 'S', "", "/sbin/init");
    std::filesystem::create_directories(root.path() / "proc/5"); // exited: no stat any more
    root.write("proc/6/stat", "6 (x");
    ProcessTable table(root.path(), ProcessDetail::Columns);
    table.refresh();
    ASSERT_EQ(table.entries().size(), 1u);
    EXPECT_EQ(table.entries()[0].pid, 1);
}

// One refresh of process 9's life: what the kernel shows, and what the table then holds.
struct LifeStep {
    const char* what;
    char state;
    std::string name;
    std::uint64_t start;
    ProgramImage image;
    std::string cmdline;
    std::string exe;
    // arguments and path are what the entry must hold after this step, which can differ from the
    // cmdline and exe written in it.
    std::vector<std::string> arguments;
    std::string path;
};

TEST_F(ProcessTableTest, ReadsPathAndArgumentsOncePerProgram) {
    constexpr ProgramImage other_image{94100000000000, 94100000004096, 140731000000000};
    // Path and arguments are kept for one process life and program image. The same start time and
    // image keep the old reading even though cmdline and exe changed. A new image forces a fresh
    // read. A zombie's empty image keeps what was read. A new start time means a new process under
    // the same pid, and a changed name also forces a fresh read.
    const LifeStep steps[] = {
        {"first seen",
         'R',
         "app",
         100,
         shown_image,
         std::string("app\0one\0", 8),
         "/usr/bin/app",
         {"app", "one"},
         "/usr/bin/app"},
        {"the same program: not read again",
         'S',
         "app",
         100,
         shown_image,
         std::string("app\0two\0", 8),
         "/usr/bin/other",
         {"app", "one"},
         "/usr/bin/app"},
        {"an exec under the same name places a new image",
         'S',
         "app",
         100,
         other_image,
         std::string("app\0three\0", 10),
         "/usr/bin/other",
         {"app", "three"},
         "/usr/bin/other"},
        {"a zombie shows no image: what was read stays",
         'Z',
         "app",
         100,
         {},
         "",
         "",
         {"app", "three"},
         "/usr/bin/other"},
        {"a new process under the same id",
         'S',
         "app",
         200,
         other_image,
         std::string("app\0four\0", 9),
         "/usr/bin/app",
         {"app", "four"},
         "/usr/bin/app"},
        {"an exec that changes the name",
         'S',
         "other",
         200,
         other_image,
         std::string("other\0", 6),
         "/usr/bin/other",
         {"other"},
         "/usr/bin/other"},
    };
    ProcessTable table(root.path(), ProcessDetail::ColumnsAndArguments);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        process(9, step.name, step.state, step.cmdline, step.exe, step.start, 0, step.image);
        table.refresh();
        ASSERT_EQ(table.entries().size(), 1u);
        EXPECT_EQ(table.entries()[0].state, step.state);
        EXPECT_EQ(table.entries()[0].arguments, step.arguments);
        EXPECT_EQ(table.entries()[0].path, step.path);
    }
}

// On the second refresh, 3 is dropped because its directory is gone. 12 updates its state but
// keeps its cached arguments, and 5 is read in full.
TEST_F(ProcessTableTest, DropsWhatExitedAndKeepsWhatItKnowsOfTheRest) {
    process(3, "a", 'S', std::string("a\0", 2), "/a");
    process(12, "b", 'S', std::string("b\0", 2), "/b");
    ProcessTable table(root.path(), ProcessDetail::ColumnsAndArguments);
    table.refresh();
    std::filesystem::remove_all(root.path() / "proc/3");
    process(12, "b", 'R', std::string("b\0changed\0", 10), "/b");
    process(5, "c", 'S', std::string("c\0", 2), "/c");
    table.refresh();
    const auto& entries = table.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].pid, 5);
    EXPECT_EQ(entries[0].arguments, (std::vector<std::string>{"c"}));
    EXPECT_EQ(entries[1].pid, 12);
    EXPECT_EQ(entries[1].state, 'R');
    EXPECT_EQ(entries[1].arguments, (std::vector<std::string>{"b"}));
    // Process 3 comes back as a new life: read anew, not from what the table once knew.
    process(3, "a", 'S', std::string("a\0again\0", 8), "/a");
    table.refresh();
    ASSERT_EQ(table.entries().size(), 3u);
    EXPECT_EQ(table.entries()[0].arguments, (std::vector<std::string>{"a", "again"}));
}

// A command line of a program name of `program` octets of "x", then `rest`.
struct CommandLineCase {
    const char* what;
    std::size_t program;
    std::string rest;
    // The arguments after the program name the table holds.
    std::vector<std::string> parameters;
};

// The cases imply a first read of 4096 octets: after a two-octet name and its NUL, 4093 octets of
// argument fill the rest of it, uncut by wanted. When the name or the arguments run past that
// read, reading goes on and yields wanted octets counted after the name's NUL, separators
// included: 40 + 1 + 59 = 100. The name is looked for within 32 pages, so a name of exec_limit - 1
// octets still yields arguments and one of twice that yields none.
TEST_F(ProcessTableTest, ReadsPastALongProgramNameAsFarAsAsked) {
    constexpr std::size_t wanted = 100;
    const auto exec_limit = 32 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::string shell("\0-c\0sleep 60\0", 13);
    const CommandLineCase cases[] = {
        {"a name of 5000 octets", 5000, shell, {"-c", "sleep 60"}},
        {"a name that ends on the first read's last octet", 4095, shell, {"-c", "sleep 60"}},
        {"a name that ends just past the first read", 4096, shell, {"-c", "sleep 60"}},
        {"part of the arguments in the first read",
         4050,
         '\0' + std::string(300, 'a'),
         {std::string(wanted, 'a')}},
        {"arguments longer than asked after a long name",
         5000,
         '\0' + std::string(40, 'a') + '\0' + std::string(300, 'b'),
         {std::string(40, 'a'), std::string(wanted - 41, 'b')}},
        {"long arguments after a short name: the first read",
         2,
         '\0' + std::string(5000, 'a'),
         {std::string(4093, 'a')}},
        {"no arguments after a long name", 5000, std::string(1, '\0'), {}},
        {"a long name alone, without its NUL", 5000, "", {}},
        {"a name as long as exec allows", exec_limit - 1, shell, {"-c", "sleep 60"}},
        {"a name longer than exec allows", 2 * exec_limit, shell, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        process(9, "sh", 'S', std::string(c.program, 'x') + c.rest, "/bin/sh");
        ProcessTable table(root.path(), ProcessDetail::ColumnsAndArguments, wanted);
        table.refresh();
        ASSERT_EQ(table.entries().size(), 1u);
        const auto& arguments = table.entries()[0].arguments;
        ASSERT_FALSE(arguments.empty());
        // The name may be cut, never replaced.
        EXPECT_FALSE(arguments[0].empty());
        EXPECT_EQ(arguments[0].find_first_not_of('x'), std::string::npos);
        EXPECT_EQ(std::vector(arguments.begin() + 1, arguments.end()), c.parameters);
    }
}

// With no detail level only pids are filled, so name stays empty. Columns fills path from the exe
// link but leaves arguments empty even though cmdline has some.
TEST_F(ProcessTableTest, ArgumentsAreReadOnlyWhenAsked) {
    process(3, "a", 'S', std::string("a\0b\0", 4), "/a");
    ProcessTable ids(root.path());
    ids.refresh();
    ASSERT_EQ(ids.entries().size(), 1u);
    EXPECT_EQ(ids.entries()[0].name, "");
    ProcessTable columns(root.path(), ProcessDetail::Columns);
    columns.refresh();
    EXPECT_EQ(columns.entries()[0].path, "/a");
    EXPECT_TRUE(columns.entries()[0].arguments.empty());
}

// A root without a proc directory refreshes to an empty table.
TEST(ProcessTable, AMissingProcDirectoryGivesNoProcesses) {
    ProcessTable table("/nonexistent-root", ProcessDetail::Columns);
    table.refresh();
    EXPECT_TRUE(table.entries().empty());
}

} // namespace
} // namespace quarvel::agent::platform

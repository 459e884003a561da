#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/platform/process_table.hpp"

namespace quarvel::agent::platform {
namespace {

// A stat line whose fields after the name are: state, flags, utime, stime, start time, rss pages.
std::string stat_line(std::int32_t pid, std::string_view name, char state, std::uint32_t flags,
                      std::uint64_t utime, std::uint64_t stime, std::uint64_t start,
                      std::uint64_t rss) {
    return std::to_string(pid) + " (" + std::string(name) + ") " + state + " 1 1 1 0 -1 " +
           std::to_string(flags) + " 0 0 0 0 " + std::to_string(utime) + " " +
           std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(start) + " 1000 " +
           std::to_string(rss) + " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
}

struct StatCase {
    std::string line;
    std::optional<std::string> name;
    char state = '?';
    bool kernel_thread = false;
    std::optional<std::uint64_t> cpu_ticks;
};

TEST(ParseProcessStat, TakesTheNameUpToTheLastParenthesis) {
    const StatCase cases[] = {
        {stat_line(7, "bash", 'S', 0x400100, 30, 12, 99, 5), "bash", 'S', false, 42},
        {stat_line(7, "a) (b c", 'R', 0, 1, 2, 99, 5), "a) (b c", 'R', false, 3},
        {stat_line(7, "", 'Z', 0, 0, 0, 99, 0), "", 'Z', false, 0},
        {stat_line(2, "kthreadd", 'S', 0x208040, 0, 0, 0, 0), "kthreadd", 'S', true, 0},
        {stat_line(9, "x", 'T', 0, 18446744073709551615u, 1, 9, 0), "x", 'T', false, std::nullopt},
        {"7 (bash) S 1 1", std::nullopt, '?', false, std::nullopt},
        {"7 bash S 1 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 9 1 1 1", std::nullopt, '?', false,
         std::nullopt},
        {"", std::nullopt, '?', false, std::nullopt},
    };
    for (const auto& [line, name, state, kernel_thread, cpu_ticks] : cases) {
        const auto stat = parse_process_stat(line);
        ASSERT_EQ(stat.has_value(), name.has_value()) << line;
        if (!stat) {
            continue;
        }
        EXPECT_EQ(stat->name, *name) << line;
        EXPECT_EQ(stat->state, state) << line;
        EXPECT_EQ((stat->flags & 0x00200000) != 0, kernel_thread) << line;
        EXPECT_EQ(stat->cpu_ticks, cpu_ticks) << line;
    }
}

class ProcessTableTest : public ::testing::Test {
protected:
    void process(std::int32_t pid, std::string_view name, char state, std::string cmdline,
                 std::string exe, std::uint64_t start = 100, std::uint32_t flags = 0) const {
        const auto dir = "proc/" + std::to_string(pid);
        root.write(dir + "/stat", stat_line(pid, name, state, flags, 5, 7, start, 3));
        root.write(dir + "/cmdline", cmdline);
        if (!exe.empty()) {
            std::filesystem::remove(root.path() / dir / "exe");
            std::filesystem::create_symlink(exe, root.path() / dir / "exe");
        }
    }

    TempDir root;
};

TEST_F(ProcessTableTest, ReadsEveryColumnOfEveryProcess) {
    process(1, "init", 'S', std::string("/sbin/init\0splash\0", 18), "/usr/lib/systemd/systemd");
    process(2, "kthreadd", 'S', "", "", 100, 0x00208040);
    process(40, "my (odd) name", 'Z', "", "/opt/x");
    process(7, "sh", 'T', std::string("sh\0-c\0echo a b\0", 15), "/bin/dash");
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

TEST_F(ProcessTableTest, SkipsAProcessWhoseStatIsGoneOrBroken) {
    process(1, "init", 'S', "", "/sbin/init");
    std::filesystem::create_directories(root.path() / "proc/5"); // exited: no stat any more
    root.write("proc/6/stat", "6 (x");
    ProcessTable table(root.path(), ProcessDetail::Columns);
    table.refresh();
    ASSERT_EQ(table.entries().size(), 1u);
    EXPECT_EQ(table.entries()[0].pid, 1);
}

TEST_F(ProcessTableTest, ReadsPathAndArgumentsOncePerProcessLife) {
    process(9, "app", 'R', std::string("app\0one\0", 8), "/usr/bin/app", 100);
    ProcessTable table(root.path(), ProcessDetail::ColumnsAndArguments);
    table.refresh();
    // Same process (start time, name): the arguments on disk are not read again.
    process(9, "app", 'S', std::string("app\0two\0", 8), "/usr/bin/other", 100);
    table.refresh();
    EXPECT_EQ(table.entries()[0].arguments, (std::vector<std::string>{"app", "one"}));
    EXPECT_EQ(table.entries()[0].state, 'S');
    // A new process under the same id, and a process that exec'd another program.
    process(9, "app", 'S', std::string("app\0three\0", 10), "/usr/bin/app", 200);
    table.refresh();
    EXPECT_EQ(table.entries()[0].arguments, (std::vector<std::string>{"app", "three"}));
    process(9, "other", 'S', std::string("other\0", 6), "/usr/bin/other", 200);
    table.refresh();
    EXPECT_EQ(table.entries()[0].path, "/usr/bin/other");
    EXPECT_EQ(table.entries()[0].arguments, (std::vector<std::string>{"other"}));
}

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

TEST(ProcessTable, AMissingProcDirectoryGivesNoProcesses) {
    ProcessTable table("/nonexistent-root", ProcessDetail::Columns);
    table.refresh();
    EXPECT_TRUE(table.entries().empty());
}

} // namespace
} // namespace quarvel::agent::platform

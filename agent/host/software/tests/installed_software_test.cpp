/*
 * Tests the installed-software group end to end on a clocked runtime. A fixture points every
 * package source into a temporary directory, where a test writes a dpkg status file, or shell
 * scripts at the rpm, apk and pacman paths that print fixed output for one exact argument list.
 * Each test creates the group's refresh, runs refreshes, and reads back hrSWInstalledLastChange,
 * hrSWInstalledLastUpdateTime and the hrSWInstalledTable rows through the group's tables. Together
 * they check source order, lossy text, install dates, failed scans, change stamps and the periodic
 * task.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/framework/refresh/tests/clocked_runtime.hpp"
#include "agent/framework/table/tests/mibs.hpp"
#include "agent/host/software/installed_software_refresh_job.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent::software {
namespace {

using namespace std::chrono_literals;
using snmp::Oid;
using snmp::Value;

// Instance OIDs of hrSWInstalledLastChange and hrSWInstalledLastUpdateTime.
const Oid last_change{1, 3, 6, 1, 2, 1, 25, 6, 1, 0};
const Oid last_update_time{1, 3, 6, 1, 2, 1, 25, 6, 2, 0};

// Column `column` of row `row` under hrSWInstalledEntry.
Oid installed(std::uint32_t column, std::uint32_t row) {
    return Oid{1, 3, 6, 1, 2, 1, 25, 6, 3, 1, column, row};
}

// The trailing blank line ends the paragraph, so concatenated packages stay separate; the
// architecture is always amd64.
std::string dpkg_package(std::string_view name, std::string_view version,
                         std::string_view status = "install ok installed") {
    return "Package: " + std::string(name) + "\nStatus: " + std::string(status) +
           "\nArchitecture: amd64\nVersion: " + std::string(version) + "\n\n";
}

// A package database under a fresh directory, with no source until the test writes one.
class InstalledSoftwareTest : public testing::ClockedRuntimeTest {
protected:
    PackageSources sources() const {
        // The two rpm paths are tried in list order, /usr/bin/rpm before /bin/rpm, as the
        // source-order test shows.
        return {.dpkg_status = root.path() / "var/lib/dpkg/status",
                .rpm_programs = {(root.path() / "usr/bin/rpm").string(),
                                 (root.path() / "bin/rpm").string()},
                .apk_program = (root.path() / "sbin/apk").string(),
                .pacman_program = (root.path() / "usr/bin/pacman").string()};
    }
    // A command that prints `output` when called with `arguments`, and fails otherwise.
    void command(const std::string& path, std::string_view arguments,
                 std::string_view output) const {
        // $* joins the arguments with spaces before the comparison, and a mismatch exits 3. Both
        // strings sit inside single quotes, and printf turns the \t and \n written in test output
        // into tab and newline.
        script(path, "[ \"$*\" = '" + std::string(arguments) + "' ] || exit 3\nprintf '" +
                         std::string(output) + "'\n");
    }
    void script(const std::string& path, const std::string& body) const {
        const auto file = root.write(path, "#!/bin/sh\n" + body);
        // owner_all includes execute permission, so the file can be run as a program.
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }

    using Refresh = GroupRefresh<InstalledSoftwareGroup>;

    Refresh job(std::chrono::milliseconds scan_timeout = 5s) {
        auto created = create_installed_software_refresh(
            registry, clock.now() - 10s, {.interval = 900s, .scan_timeout = scan_timeout},
            sources(), clock);
        EXPECT_TRUE(created) << created.error();
        return std::move(*created);
    }
    static std::optional<Value> read(const Refresh& job, const Oid& oid) {
        // The outer result is dereferenced unchecked; the inner optional is empty for an absent
        // instance.
        return *job.group->tables()->get(RequestContext{}, oid);
    }
    // The labels of the rows, in row order.
    static std::vector<std::string> labels(const Refresh& job) {
        std::vector<std::string> found;
        // Reads column 2, the name, of rows 1, 2, ... until the first absent row, so rows must be
        // numbered from 1 without gaps.
        for (std::uint32_t row = 1; auto value = read(job, installed(2, row)); ++row) {
            const auto& octets = std::get<snmp::value::OctetString>(value->data()).octets;
            found.emplace_back(octets.begin(), octets.end());
        }
        return found;
    }
    static std::uint32_t ticks(const Refresh& job, const Oid& oid) {
        return std::get<snmp::value::TimeTicks>(read(job, oid)->data()).value;
    }

    TempDir root;
    ManagedObjectRegistry registry{agent::testing::load_mibs(),
                                   RegistryLimits{10, 100, 100, 1000, 100}};
};

TEST_F(InstalledSoftwareTest, ServesTheDpkgDatabase) {
    root.write("var/lib/dpkg/status", dpkg_package("Zlib", "1.3") + dpkg_package("bash", "5.2-1") +
                                          dpkg_package("gone", "1", "deinstall ok config-files") +
                                          dpkg_package("apt", ""));
    const auto scanner = job();
    // Before the first refresh the group is registered with no rows and a last change of 0.
    EXPECT_EQ(read(scanner, last_change), Value::time_ticks(0));
    EXPECT_FALSE(read(scanner, installed(1, 1)));
    ASSERT_TRUE(run(scanner.job->refresh()));
    // The config-files package is dropped, apt with an empty version is labeled by name alone, and
    // rows sort without regard to case.
    EXPECT_EQ(labels(scanner), (std::vector<std::string>{"apt", "bash 5.2-1", "Zlib 1.3"}));
    EXPECT_EQ(read(scanner, installed(1, 3)), Value::integer(3));
    EXPECT_EQ(read(scanner, installed(3, 2)), Value::object_identifier(Oid{0, 0}));
    EXPECT_EQ(read(scanner, installed(4, 2)), Value::integer(4));
    // An unknown install date is served as eight octets: year 0, January 1, midnight.
    EXPECT_EQ(read(scanner, installed(5, 2)),
              Value::octet_string(snmp::Bytes{0, 0, 1, 1, 0, 0, 0, 0}));
    EXPECT_GE(ticks(scanner, last_update_time), 1000u);
    EXPECT_EQ(read(scanner, last_change), read(scanner, last_update_time));
    const auto oids = scanner.group->tables()->instance_oids();
    ASSERT_TRUE(oids);
    // Two scalars plus three rows of five columns.
    EXPECT_EQ(oids->size(), 2u + 3 * 5);
}

TEST_F(InstalledSoftwareTest, ServesTextThatIsNotUtf8Lossily) {
    // 80 octets of name: the label is cut to 64, then back to the start of the split "é".
    root.write("var/lib/dpkg/status",
               dpkg_package("caf\xE9", "1") +
                   dpkg_package(std::string(63, 'x') + "\xC3\xA9" + std::string(15, 'y'), ""));
    const auto scanner = job();
    ASSERT_TRUE(run(scanner.job->refresh()));
    // An octet that is not valid UTF-8 is served as a replacement character.
    EXPECT_EQ(labels(scanner),
              (std::vector<std::string>{"caf\xEF\xBF\xBD 1", std::string(63, 'x')}));
}

struct SourceCase {
    std::string_view what;
    // Each file written: a path under the root and, for a command, the arguments it expects.
    std::vector<std::pair<std::string, std::string>> commands;
    std::string output;
    std::vector<std::string> labels;
};

TEST_F(InstalledSoftwareTest, ReadsTheFirstSourceThereIs) {
    const std::string rpm_arguments =
        "-qa --qf %{NAME}\\t%{VERSION}-%{RELEASE}\\t%{INSTALLTIME}\\n";
    // Programs that should not be reached expect the argument "x", so a call with the real
    // arguments would exit 3 and fail the refresh. Results are sorted by name, whatever order the
    // program prints them in.
    const SourceCase cases[] = {
        {"rpm in /usr/bin before /bin and apk",
         {{"usr/bin/rpm", rpm_arguments}, {"bin/rpm", "x"}, {"sbin/apk", "x"}},
         "kernel\\t6.1-1\\t1700000000\\nbash\\t5.2-3\\t\\n",
         {"bash 5.2-3", "kernel 6.1-1"}},
        {"rpm in /bin", {{"bin/rpm", rpm_arguments}}, "glibc\\t2.36-9\\t0\\n", {"glibc 2.36-9"}},
        {"apk before pacman",
         {{"sbin/apk", "info -v"}, {"usr/bin/pacman", "x"}},
         "musl-1.2.4-r2\\nbusybox-1.36.1-r5\\n\\n",
         {"busybox-1.36.1 r5", "musl-1.2.4 r2"}},
        {"pacman",
         {{"usr/bin/pacman", "-Q"}},
         "bash 5.2.026-1\\nzstd 1.5.5-1\\n",
         {"bash 5.2.026-1", "zstd 1.5.5-1"}},
        {"no source", {}, "", {}},
    };
    for (const auto& [what, commands, output, expected] : cases) {
        // Scripts from the previous case are removed first. The dpkg status file is never written
        // here, so dpkg is absent in every case.
        std::filesystem::remove_all(root.path() / "usr");
        std::filesystem::remove_all(root.path() / "bin");
        std::filesystem::remove_all(root.path() / "sbin");
        for (const auto& [path, arguments] : commands) {
            command(path, arguments, output);
        }
        // Each case gets a fresh registry and its own refresh.
        ManagedObjectRegistry fresh{agent::testing::load_mibs(),
                                    RegistryLimits{10, 100, 100, 1000, 100}};
        auto created = create_installed_software_refresh(
            fresh, clock.now(), {.interval = 900s, .scan_timeout = 5s}, sources(), clock);
        ASSERT_TRUE(created) << created.error();
        ASSERT_TRUE(run(created->job->refresh())) << what;
        EXPECT_EQ(labels(*created), expected) << what;
    }
}

TEST_F(InstalledSoftwareTest, RpmInstallTimesBecomeDates) {
    command("usr/bin/rpm", "-qa --qf %{NAME}\\t%{VERSION}-%{RELEASE}\\t%{INSTALLTIME}\\n",
            "kernel\\t6.1-1\\t1700000000\\n");
    const auto scanner = job();
    ASSERT_TRUE(run(scanner.job->refresh()));
    // 2023-11-14T22:13:20Z.
    EXPECT_EQ(read(scanner, installed(5, 1)),
              Value::octet_string(snmp::Bytes{0x07, 0xE7, 11, 14, 22, 13, 20, 0, '+', 0, 0}));
}

struct FailureCase {
    std::string_view what;
    std::string script;
};

TEST_F(InstalledSoftwareTest, AFailedScanKeepsThePreviousRowsAndStamps) {
    // A 300 ms timeout keeps the timing-out case short; publish sets the rows that a failed scan
    // must leave in place.
    const auto scanner = job(300ms);
    ASSERT_TRUE(scanner.group->publish({*parse_package_line("/sbin/apk", "musl-1.2.4-r2")}, 0));
    const auto change = read(scanner, last_change);
    const auto update = read(scanner, last_update_time);
    // The script exits nonzero, outlives the timeout (exec makes sleep the scanned process
    // itself), or is killed by signal 9.
    const FailureCase cases[] = {
        {"failing", "exit 1\n"},
        {"timing out", "exec sleep 10\n"},
        {"killed", "kill -9 $$\n"},
    };
    for (const auto& [what, body] : cases) {
        script("sbin/apk", body);
        EXPECT_FALSE(run(scanner.job->refresh())) << what;
        EXPECT_EQ(labels(scanner), std::vector<std::string>{"musl-1.2.4 r2"}) << what;
        EXPECT_EQ(read(scanner, last_change), change) << what;
        EXPECT_EQ(read(scanner, last_update_time), update) << what;
    }
}

TEST_F(InstalledSoftwareTest, LastChangeMovesOnlyWhenTheDatabaseChanges) {
    const auto status = [this](const std::string& packages) {
        root.write("var/lib/dpkg/status", packages);
    };
    status(dpkg_package("bash", "5.2-1") + dpkg_package("vim", "9.0"));
    const auto scanner = job();
    ASSERT_TRUE(run(scanner.job->refresh()));
    const auto first = ticks(scanner, last_change);
    // Later scans are stamped at least one hundredth of a second later.
    const auto rescan = [&](std::string_view what) {
        // 20 ms is two hundredths of a second, so each scan's update stamp is strictly later than
        // the one before.
        clock.advance(20ms);
        const auto before = ticks(scanner, last_update_time);
        ASSERT_TRUE(run(scanner.job->refresh())) << what;
        EXPECT_GT(ticks(scanner, last_update_time), before) << what;
    };
    // An unchanged or merely reordered database keeps the last change, while an upgrade or a
    // removal moves it to the new scan's update time.
    rescan("unchanged");
    EXPECT_EQ(ticks(scanner, last_change), first);
    // The same rows in another file order.
    status(dpkg_package("vim", "9.0") + dpkg_package("bash", "5.2-1"));
    rescan("reordered");
    EXPECT_EQ(ticks(scanner, last_change), first);
    status(dpkg_package("vim", "9.1") + dpkg_package("bash", "5.2-1"));
    rescan("upgraded");
    EXPECT_EQ(read(scanner, last_change), read(scanner, last_update_time));
    const auto upgraded = ticks(scanner, last_change);
    status(dpkg_package("vim", "9.1"));
    rescan("removed");
    EXPECT_GT(ticks(scanner, last_change), upgraded);
    EXPECT_EQ(read(scanner, last_change), read(scanner, last_update_time));
    EXPECT_EQ(labels(scanner), std::vector<std::string>{"vim 9.1"});
}

TEST_F(InstalledSoftwareTest, TheTaskScansAtOnceThenEveryInterval) {
    root.write("var/lib/dpkg/status", dpkg_package("bash", "5.2-1"));
    const auto scanner = job();
    // Once spawned, the job refreshes at once without the clock moving; after clock.tick(900s),
    // one interval, it scans again and sees vim.
    auto task = spawn_refresh_job(executor(), scanner.job);
    ASSERT_TRUE(runtime::testing::eventually_equal([&] { return labels(scanner); },
                                                   std::vector<std::string>{"bash 5.2-1"}));
    root.write("var/lib/dpkg/status", dpkg_package("bash", "5.2-1") + dpkg_package("vim", "9"));
    clock.tick(900s);
    EXPECT_TRUE(runtime::testing::eventually_equal(
        [&] { return labels(scanner); }, std::vector<std::string>{"bash 5.2-1", "vim 9"}));
    // The task is aborted, so the result of joining it is discarded.
    task.abort();
    (void)run(task.join());
}

} // namespace
} // namespace quarvel::agent::software

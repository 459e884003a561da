/*
 * Tests the diagnostics helpers: byte formatting, optional text quoting, the summary line built
 * from hand-made facts, gathering from a fake filesystem root, and logging through the real
 * logging setup. The gathering tests write proc and os-release files into a TempDir and hand its
 * path to SystemInfo, so only those files are visible to the reader. The logging test calls
 * init_logging twice on the same file with different levels and checks whether the summary reached
 * it.
 */
#include <gtest/gtest.h>

#include "agent/app/diagnostics.hpp"
#include "agent/app/logging.hpp"
#include "agent/core/tests/temp_dir.hpp"

namespace quarvel::agent::app::diagnostics {
namespace {

using asio::ip::make_address;
using asio::ip::udp;

struct BytesCase {
    std::uint64_t bytes;
    std::string_view text;
};

class FormatBytes : public ::testing::TestWithParam<BytesCase> {};

// Below 1024 the count prints as whole bytes. From 1024 up, the largest unit giving at least one
// is used, with one decimal. 1048575 stays in KiB and rounds to 1024.0 KiB, and UINT64_MAX prints
// as 16777216.0 TiB because TiB is the largest unit.
TEST_P(FormatBytes, UsesBinaryUnitsWithOneDecimal) {
    EXPECT_EQ(format_bytes(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatBytes,
    ::testing::Values(BytesCase{0, "0 B"}, BytesCase{1023, "1023 B"}, BytesCase{1024, "1.0 KiB"},
                      BytesCase{1536, "1.5 KiB"}, BytesCase{1048575, "1024.0 KiB"},
                      BytesCase{1048576, "1.0 MiB"}, BytesCase{5242880, "5.0 MiB"},
                      BytesCase{1073741824, "1.0 GiB"}, BytesCase{1099511627776, "1.0 TiB"},
                      BytesCase{UINT64_MAX, "16777216.0 TiB"}));

struct TextCase {
    std::optional<std::string_view> text;
    std::string_view shown;
};

class OptionalText : public ::testing::TestWithParam<TextCase> {};

TEST_P(OptionalText, QuotesAndEscapesAllButPlainNames) {
    EXPECT_EQ(optional_text(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionalText,
    ::testing::Values(TextCase{std::nullopt, "unknown"}, TextCase{"", "unknown"},
                      TextCase{"db-01", "db-01"}, TextCase{"6.1.0-18_amd64", "6.1.0-18_amd64"},
                      TextCase{"db 01", "\"db 01\""}, TextCase{"h\xC3\xB6st", "\"h\xC3\xB6st\""},
                      TextCase{"a\"b\\c", "\"a\\\"b\\\\c\""},
                      TextCase{std::string_view("t\tr\rn\n0\0", 8), "\"t\\tr\\rn\\n0\\0\""},
                      TextCase{"bell\x07 del\x7F", "\"bell\\u{7} del\\u{7f}\""},
                      TextCase{"zw\xE2\x80\x8B", "\"zw\\u{200b}\""},
                      TextCase{"bad\xFF", "\"bad\xEF\xBF\xBD\""}));

// Unset kernel, physical_cores and a zero cpu_frequency_mhz all print unknown. Swap used is 1024
// minus min(0, 1024), which is 1024 and prints as 1.0 KiB. The expected arch=x86_64 requires the
// test to be built for x86_64.
TEST(StartupSummary, ListsEveryFactInOrder) {
    StartupDiagnostics facts;
    facts.host_name = "db-01";
    facts.os = "Debian GNU/Linux 12 (bookworm)";
    facts.process_id = 4242;
    facts.logical_cpus = 4;
    facts.cpu_brand = "Example CPU";
    facts.memory = {
        .total = 8 * 1048576, .available = 2 * 1048576, .swap_total = 1024, .swap_free = 0};
    facts.disks = 2;
    facts.disk_total = 1073741824;
    facts.disk_available = 536870912;
    const udp::endpoint bound(make_address("127.0.0.1"), 16161);
    EXPECT_EQ(startup_summary(
                  bound, facts,
                  {.max_packet_size = 32768, .max_concurrent_requests = 64, .background_tasks = 3}),
              "agent startup system information: bind_address=127.0.0.1:16161 pid=4242 host=db-01 "
              "os=\"Debian GNU/Linux 12 (bookworm)\" kernel=unknown arch=x86_64 logical_cpus=4 "
              "physical_cores=unknown cpu=\"Example CPU\" cpu_frequency_mhz=unknown "
              "memory_total=8.0 MiB memory_used=6.0 MiB memory_available=2.0 MiB "
              "swap_total=1.0 KiB swap_used=1.0 KiB disks=2 disk_total=1.0 GiB "
              "disk_available=512.0 MiB max_packet_size=32768 max_concurrent_requests=64 "
              "background_tasks=3");
}

TEST(StartupSummary, GathersFromTheSystemInformationReader) {
    TempDir root;
    root.write("proc/sys/kernel/hostname", "db 01\n");
    // The hostname keeps its inner space and loses the trailing newline. Two processor entries
    // give 2 logical CPUs but only one physical core, and the first brand is trimmed of its
    // surrounding spaces.
    root.write("proc/cpuinfo", "processor : 0\nmodel name :   Example CPU  \ncpu MHz : 0\n"
                               "physical id : 0\ncore id : 0\n\n"
                               "processor : 1\nmodel name : Other\n\n");
    root.write("usr/lib/os-release", "NAME=Debian\n");
    root.write("proc/self/mountinfo", "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    const auto facts = gather_startup_diagnostics(platform::SystemInfo(root.path()), 7);
    EXPECT_EQ(facts.host_name, "db 01");
    EXPECT_EQ(facts.os, "Debian");
    // Nothing written under the root supplies a kernel version, so it stays empty.
    EXPECT_FALSE(facts.kernel);
    EXPECT_EQ(facts.process_id, 7u);
    EXPECT_EQ(facts.logical_cpus, 2u);
    EXPECT_EQ(facts.physical_cores, 1u);
    EXPECT_EQ(facts.cpu_brand, "Example CPU");
    EXPECT_EQ(facts.cpu_frequency_mhz, 0u);
    EXPECT_EQ(facts.disks, 1u);
}

TEST(StartupSummary, BlankBrandIsAbsent) {
    TempDir root;
    // A brand of only spaces trims to empty, so cpu_brand is left unset.
    root.write("proc/cpuinfo", "processor : 0\nmodel name :    \n\n");
    EXPECT_FALSE(gather_startup_diagnostics(platform::SystemInfo(root.path()), 1).cpu_brand);
}

TEST(StartupSummary, IsLoggedOnlyWhenInfoRecordsPass) {
    TempDir dir;
    config::LoggingConfig logging;
    logging.destination = config::LoggingDestination::File;
    logging.file_path = dir.path() / "agent.log";
    const udp::endpoint bound(make_address("127.0.0.1"), 16161);

    // At Warn the Info summary is dropped before anything is written, so the log file is never
    // created.
    logging.level = config::LoggingLevel::Warn;
    ASSERT_TRUE(logging::init_logging(logging, "quarvel-snmp-agent"));
    log_startup_diagnostics(bound, {});
    EXPECT_FALSE(std::filesystem::exists(*logging.file_path));

    logging.level = config::LoggingLevel::Info;
    ASSERT_TRUE(logging::init_logging(logging, "quarvel-snmp-agent"));
    log_startup_diagnostics(bound, {});
    const auto text = dir.read("agent.log");
    // Only the fixed prefix is checked because the pid changes from run to run.
    EXPECT_NE(text.find(" INFO  quarvel_snmp_agent::startup - agent startup system information: "
                        "bind_address=127.0.0.1:16161 pid="),
              std::string::npos)
        << text;
}

} // namespace
} // namespace quarvel::agent::app::diagnostics

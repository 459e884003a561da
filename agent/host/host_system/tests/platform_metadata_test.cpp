/*
 * Tests the host-system text parsers on strings alone and the boot-file reader on a temporary
 * root. They cover counting the non-blank lines of who output and turning the thread limit into an
 * int32 that saturates, with 0 for rejected text. They also cover reading the kernel command line
 * and threads-max, with defaults when the files are absent.
 */
#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/host/host_system/platform_metadata.hpp"

namespace quarvel::agent::host_system {
namespace {

// Copies the text's octets unchanged, so invalid UTF-8 such as \xff reaches the counter as it is.
snmp::Bytes bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

struct SessionCase {
    std::string_view output;
    std::uint32_t users;
};

TEST(CountSessionLines, CountsLinesHoldingMoreThanBlanks) {
    const SessionCase cases[] = {
        {"alice pts/0 2024-06-01 08:15\n\n   \t\nbob pts/1 2024-06-01 08:16\r\n", 2},
        {"", 0},
        {"\n", 0},
        {"alice pts/0", 1},         // a last line without its line feed
        {"alice\nbob\ncarol\n", 3}, // nothing after the final line feed
        {"\r\n\r\n", 0},
        {"\xff\n", 1}, // replaced, not dropped
    };
    for (const auto& [output, users] : cases) {
        EXPECT_EQ(count_session_lines(bytes(output)), users) << output;
    }
}

struct ThreadsMaxCase {
    std::string_view text;
    std::int32_t max_processes;
};

// Values just past the int32 maximum saturate to it. The 20-digit value, a negative, a word, empty
// text and two numbers all give 0.
TEST(ParseMaxProcesses, SaturatesAndRejects) {
    const ThreadsMaxCase cases[] = {
        {"4194304\n", 4194304},
        {"+12", 12},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999999999999", 0},
        {"-1", 0},
        {"lots", 0},
        {"", 0},
        {"12 13", 0},
    };
    for (const auto& [text, max_processes] : cases) {
        EXPECT_EQ(parse_max_processes(text), max_processes) << text;
    }
}

TEST(CollectUnixBootMetadata, ReadsCommandLineAndThreadLimit) {
    TempDir root;
    // The leading spaces and the line feed are trimmed from the served command line.
    root.write("proc/cmdline", "  BOOT_IMAGE=/vmlinuz root=/dev/sda2 ro quiet\n");
    root.write("proc/sys/kernel/threads-max", "4194304\n");
    const auto metadata = collect_unix_boot_metadata(root.path());
    EXPECT_EQ(metadata.initial_load_parameters, "BOOT_IMAGE=/vmlinuz root=/dev/sda2 ro quiet");
    EXPECT_EQ(metadata.max_processes, 4194304);
}

TEST(CollectUnixBootMetadata, MissingFilesGiveDefaults) {
    TempDir root;
    const auto metadata = collect_unix_boot_metadata(root.path());
    EXPECT_EQ(metadata.initial_load_parameters, "");
    EXPECT_EQ(metadata.max_processes, 0);
}

} // namespace
} // namespace quarvel::agent::host_system

/*
 * Tests read_whole_file against files written into a fresh temporary directory per test: sizes at
 * and over the limit, including ones around the 64 KiB read chunk, for both std::string and
 * octet-vector buffers, plus operating-system errors and a /proc file. The fixture creates the
 * directory when constructed and removes it with its contents when destroyed.
 */
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/whole_file.hpp"

namespace quarvel::support {
namespace {

class ReadWholeFile : public ::testing::Test {
protected:
    ReadWholeFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a mutable std::string
        // handed over through data().
        dir_ = ::mkdtemp(pattern.data());
    }
    ~ReadWholeFile() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return dir_ / name;
    }

    std::filesystem::path dir_;
};

struct WholeFileCase {
    const char* name;
    std::size_t size;
    std::size_t limit;
    bool whole; // else over the limit
};

// Sizes around the limit and around the reader's 64 KiB chunk.
TEST_F(ReadWholeFile, ReadsUpToTheLimitAndRefusesLongerFiles) {
    // With limit 65536 the cap is 65537, so a 65537-octet file fills one chunk, then one more
    // octet, and ends over the limit; the unbounded case keeps the maximum limit as the cap rather
    // than adding one to it.
    const WholeFileCase cases[] = {
        {"empty", 0, 0, true},
        {"exact", 5, 5, true},
        {"one over", 5, 4, false},
        {"empty under a limit", 0, 5, true},
        {"chunk and one", 65537, 65537, true},
        {"chunk and one over", 65537, 65536, false},
        {"several chunks", 200000, 1 << 20, true},
        {"unbounded", 200000, std::numeric_limits<std::size_t>::max(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text(c.size, 'x');
        // Letters cycle with position, so chunks appended out of order or twice would not compare
        // equal.
        for (std::size_t i = 0; i < text.size(); ++i) {
            text[i] = static_cast<char>('a' + i % 26);
        }
        const auto path = write(c.name, text);
        const auto read = read_whole_file(path, c.limit);
        ASSERT_EQ(read.has_value(), c.whole);
        if (c.whole) {
            EXPECT_EQ(*read, text);
        } else {
            EXPECT_EQ(read.error(), file_over_limit());
        }
        const auto octets = read_whole_file<std::vector<std::uint8_t>>(path, c.limit);
        ASSERT_EQ(octets.has_value(), c.whole);
        if (c.whole) {
            EXPECT_EQ(*octets, std::vector<std::uint8_t>(text.begin(), text.end()));
        }
    }
}

TEST_F(ReadWholeFile, FailsWithTheOperatingSystemsError) {
    const auto missing = read_whole_file(dir_ / "missing", 16);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::error_code(ENOENT, std::system_category()));
    const auto directory = read_whole_file(dir_, 16);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error(), std::error_code(EISDIR, std::system_category()));
    // EISDIR is of the system category and so must not compare equal to the generic-category
    // over-limit error.
    EXPECT_NE(directory.error(), file_over_limit());
}

// /proc files report a size of 0: they are read to their end all the same.
TEST_F(ReadWholeFile, ReadsProcFiles) {
    const auto stat = read_whole_file("/proc/self/stat", 4096);
    ASSERT_TRUE(stat);
    EXPECT_TRUE(stat->starts_with(std::to_string(::getpid()) + " ("));
}

} // namespace
} // namespace quarvel::support

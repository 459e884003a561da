/*
 * Tests read_line_blocks, which hands a file to a callback in blocks of whole lines: the blocks
 * must join back into the file, none may be empty, and every block but the last ends in a line
 * feed. The second test checks that a missing file fails and that the first error from the
 * callback stops the reading and is returned unchanged.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/platform/file_lines.hpp"

namespace quarvel::agent::platform {
namespace {

struct BlocksCase {
    std::string_view label;
    std::string text;
};

// Whatever the lines' lengths, the blocks put together are the file, and every block but the
// last ends a line.
TEST(ReadLineBlocks, HandsOnTheWholeFileInWholeLines) {
    // A 200000-character line is longer than a block, yet must still arrive whole in a block
    // ending at its line feed.
    const std::string long_line(200000, 'x');
    const BlocksCase cases[] = {
        {"empty", ""},
        {"one line", "a b c\n"},
        {"no final line feed", "first\nlast"},
        {"longer than a block", "short\n" + long_line + "\nafter\n"},
        {"many blocks",
         [] {
             std::string text;
             for (int i = 0; i < 50000; ++i) {
                 text += "line " + std::to_string(i) + "\n";
             }
             return text;
         }()},
    };
    for (const auto& [label, text] : cases) {
        TempDir dir;
        const auto path = dir.write("table", text);
        std::vector<std::string> blocks;
        ASSERT_TRUE(read_line_blocks(path, [&](std::string_view block) -> ManagedResult<void> {
            // Each block is copied into a string as it arrives.
            blocks.emplace_back(block);
            return {};
        })) << label;
        std::string joined;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // No block may be empty; the empty file passes by giving no blocks at all.
            EXPECT_FALSE(blocks[i].empty()) << label;
            if (i + 1 < blocks.size()) {
                EXPECT_TRUE(blocks[i].ends_with('\n')) << label;
            }
            joined += blocks[i];
        }
        EXPECT_EQ(joined, text) << label;
    }
}

TEST(ReadLineBlocks, FailsWithoutTheFileOrWithTheConsumersError) {
    TempDir dir;
    const auto consume_all = [](std::string_view) -> ManagedResult<void> {
        return {};
    };
    EXPECT_EQ(read_line_blocks(dir.path() / "missing", consume_all).error(),
              ManagedObjectError::resource_unavailable());
    const auto path = dir.write("table", "one\ntwo\n");
    int calls = 0;
    EXPECT_EQ(read_line_blocks(path,
                               [&](std::string_view) -> ManagedResult<void> {
                                   ++calls;
                                   return std::unexpected(ManagedObjectError::invalid_value("bad"));
                               })
                  .error(),
              ManagedObjectError::invalid_value("bad"));
    // The callback ran once: its error ended the reading before any further block.
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace quarvel::agent::platform

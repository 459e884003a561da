/*
 * Tests DirectoryListing: that it reports every entry, the dot entries included, exactly once
 * across several reads and keeps returning nullptr at the end, that its descriptor opens entries
 * relative to the directory, and that on a file or a missing path it is not open and yields no
 * names.
 */
#include <fcntl.h>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/platform/directory_listing.hpp"
#include "agent/platform/unique_fd.hpp"

namespace quarvel::agent::platform {
namespace {

// A multiset, so a name reported twice would make the comparison fail.
std::multiset<std::string> listed(DirectoryListing& listing) {
    std::multiset<std::string> names;
    while (const char* name = listing.next()) {
        names.insert(name);
    }
    return names;
}

// Enough entries with long names that the listing takes several batches.
TEST(DirectoryListing, ListsEveryEntryOnceAcrossBatches) {
    const TempDir dir;
    std::multiset<std::string> expected{".", ".."};
    for (int i = 0; i < 1500; ++i) {
        // Names of over 100 characters make the 1500 entries span several batches.
        const auto name = std::string(100, 'n') + std::to_string(i);
        dir.write(name, "");
        expected.insert(name);
    }
    DirectoryListing listing(dir.path());
    ASSERT_TRUE(listing);
    EXPECT_EQ(listed(listing), expected);
    // The end stays the end.
    EXPECT_EQ(listing.next(), nullptr);
}

TEST(DirectoryListing, LooksUpEntriesThroughItsDescriptor) {
    const TempDir dir;
    dir.write("a/b", "");
    DirectoryListing listing(dir.path() / "a");
    ASSERT_TRUE(listing);
    EXPECT_TRUE(UniqueFd(::openat(listing.fd(), "b", O_RDONLY | O_CLOEXEC)));
}

TEST(DirectoryListing, IsNotOpenOnAFileOrAMissingPath) {
    const TempDir dir;
    const auto file = dir.write("file", "x");
    for (const auto& path : {file, dir.path() / "missing"}) {
        DirectoryListing listing(path);
        EXPECT_FALSE(listing) << path;
        // A listing that never opened still answers next() with nullptr.
        EXPECT_EQ(listing.next(), nullptr) << path;
    }
}

} // namespace
} // namespace quarvel::agent::platform

/*
 * Table-driven tests of find_mib_file, which looks up a configured MIB entry in a list of
 * directories. The cases cover an exact file name, a bare name matched to a file with an extension
 * (with .my tried before .txt), a case-insensitive match against the directory listing, a name
 * with an extension that matches only that exact name, a missing entry, and a path with no last
 * component. With no directories, a path to an existing file is returned unchanged and any other
 * name is not found.
 */
#include <gtest/gtest.h>

#include "agent/app/mib_files.hpp"
#include "agent/core/tests/temp_dir.hpp"

namespace quarvel::agent::app {
namespace {

struct FindCase {
    const char* name;
    std::vector<std::string> files; // created in the MIB directory
    std::string entry;
    std::string found; // file name found in the directory; empty: the error below
    std::string error;
};

class FindMibFile : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindMibFile, FindsTheFileOrNamesTheEntry) {
    const auto& c = GetParam();
    TempDir dir;
    for (const auto& file : c.files) {
        // Every file gets the placeholder content "x"; the lookup relies only on names.
        dir.write("mibs/" + file, "x");
    }
    const std::vector<std::filesystem::path> directories{dir.path() / "mibs"};
    auto found = find_mib_file(c.entry, directories);
    // An empty expected name means the case expects failure, and the configuration-error prefix is
    // added before the message is compared.
    if (c.found.empty()) {
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().message(), "invalid agent configuration: " + c.error);
        return;
    }
    ASSERT_TRUE(found) << found.error().message();
    // Only the file name is compared, since the directory is the temporary one.
    EXPECT_EQ(found->filename(), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindMibFile,
    ::testing::Values(
        FindCase{"ExactName", {"VENDOR-MIB"}, "VENDOR-MIB", "VENDOR-MIB", ""},
        FindCase{"ExtensionsInOrder",
                 {"VENDOR-MIB.txt", "VENDOR-MIB.my"},
                 "VENDOR-MIB",
                 "VENDOR-MIB.my",
                 ""},
        FindCase{"ListingIgnoresCase", {"if-mib.TXT"}, "IF-MIB", "if-mib.TXT", ""},
        FindCase{"WithExtensionOnlyThatName", {"vendor.my"}, "vendor.my", "vendor.my", ""},
        FindCase{
            "Missing", {"OTHER-MIB"}, "VENDOR-MIB", "", "configured MIB was not found: VENDOR-MIB"},
        FindCase{"NoLastComponent", {}, "mibs/..", "", "invalid MIB path mibs/.."}),
    [](const auto& info) { return info.param.name; });

TEST(FindMibFileWithoutDirectories, ExistingFileIsUsedAndAnyOtherIsNotFound) {
    TempDir dir;
    const auto file = dir.write("local.mib", "x");
    auto found = find_mib_file(file, {});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, file);
    auto missing = find_mib_file("VENDOR-MIB", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "invalid agent configuration: configured MIB was not found: VENDOR-MIB");
}

} // namespace
} // namespace quarvel::agent::app

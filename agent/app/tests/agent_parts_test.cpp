#include <gtest/gtest.h>

#include "agent/app/agent_parts.hpp"
#include "agent/core/tests/temp_dir.hpp"
#include "agent/framework/registry/index_snapshot.hpp"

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
        dir.write("mibs/" + file, "x");
    }
    const std::vector<std::filesystem::path> directories{dir.path() / "mibs"};
    auto found = find_mib_file(c.entry, directories);
    if (c.found.empty()) {
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().message(), "invalid agent configuration: " + c.error);
        return;
    }
    ASSERT_TRUE(found) << found.error().message();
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

TEST(AgentParts, MissingMibDirectoryEndsAssembly) {
    TempDir dir;
    config::AgentConfig config;
    config.engine_id = {0x80, 0, 0, 0, 1};
    config.mib_directories = {dir.path() / "absent"};
    EXPECT_FALSE(AgentParts::create(std::move(config)));
}

TEST(AgentParts, WithoutFileKeepsConfiguredBoots) {
    config::AgentConfig config;
    config.engine_id = {0x80, 0, 0, 0, 1};
    config.engine_boots = 7;
    auto parts = AgentParts::create(std::move(config));
    ASSERT_TRUE(parts) << parts.error().message();
    EXPECT_EQ(parts->engine->engine_boots(), 7u);
    EXPECT_EQ(parts->config.engine_boots, 7u);
}

// With VACM on, the VACM tables are served and SNMPv3 users without a group mapping see nothing;
// with VACM off neither.
class AgentPartsVacm : public ::testing::TestWithParam<bool> {};

TEST_P(AgentPartsVacm, RegistersTheTablesAndThePolicyOnlyWhenEnabled) {
    const bool enabled = GetParam();
    config::AgentConfig config;
    config.engine_id = {0x80, 0, 0, 0, 1};
    config.vacm_enabled = enabled;
    auto parts = AgentParts::create(std::move(config));
    ASSERT_TRUE(parts) << parts.error().message();
    const snmp::Oid spin_lock{1, 3, 6, 1, 6, 3, 16, 1, 5, 1, 0};
    EXPECT_EQ(std::holds_alternative<outcome::Found>(
                  parts->registry.snapshot({}).value().get({}, spin_lock)),
              enabled);
    RequestContext user;
    user.security_name = "nobody";
    user.security_model = 3;
    const snmp::Oid sys_descr{1, 3, 6, 1, 2, 1, 1, 1, 0};
    EXPECT_EQ(std::holds_alternative<outcome::Found>(
                  parts->registry.snapshot(user).value().get(user, sys_descr)),
              !enabled);
}

INSTANTIATE_TEST_SUITE_P(Switch, AgentPartsVacm, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST(AgentParts, ServesUsmUserTableUnderItsSwitch) {
    const snmp::Oid spin_lock{1, 3, 6, 1, 6, 3, 15, 1, 2, 1, 0};
    for (const bool enabled : {true, false}) {
        config::AgentConfig config;
        config.engine_id = {0x80, 0, 0, 0, 1};
        config.usm_users_enabled = enabled;
        auto parts = AgentParts::create(std::move(config));
        ASSERT_TRUE(parts) << parts.error().message();
        auto value = parts->registry.snapshot({})->get(RequestContext{}, spin_lock);
        EXPECT_EQ(std::holds_alternative<outcome::Found>(value), enabled) << enabled;
    }
}

} // namespace
} // namespace quarvel::agent::app

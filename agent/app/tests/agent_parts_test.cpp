/*
 * Checks AgentParts::create on minimal configurations that carry only an engine id. A missing MIB
 * directory must make assembly fail. Configured engine boots must survive when no boots file is
 * involved. The VACM and USM tables must appear in the registry only when their switches are on.
 */
#include <gtest/gtest.h>

#include "agent/app/agent_parts.hpp"
#include "agent/core/tests/temp_dir.hpp"
#include "agent/framework/registry/index_snapshot.hpp"

namespace quarvel::agent::app {
namespace {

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
    // No boots file is set, so both the engine and the stored config must keep the configured
    // value 7.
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
    // Read with an empty request context, spin_lock is found only when VACM is on.
    const snmp::Oid spin_lock{1, 3, 6, 1, 6, 3, 16, 1, 5, 1, 0};
    EXPECT_EQ(std::holds_alternative<outcome::Found>(
                  parts->registry.snapshot({}).value().get({}, spin_lock)),
              enabled);
    // A security-model 3 user named nobody with no group mapping. With VACM on, the policy hides
    // sys_descr from it; with VACM off, the object is found.
    RequestContext user;
    user.security_name = "nobody";
    user.security_model = 3;
    const snmp::Oid sys_descr{1, 3, 6, 1, 2, 1, 1, 1, 0};
    EXPECT_EQ(std::holds_alternative<outcome::Found>(
                  parts->registry.snapshot(user).value().get(user, sys_descr)),
              !enabled);
}

// The name generator gives the two instances the suffixes On and Off.
INSTANTIATE_TEST_SUITE_P(Switch, AgentPartsVacm, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST(AgentParts, ServesUsmUserTableUnderItsSwitch) {
    const snmp::Oid spin_lock{1, 3, 6, 1, 6, 3, 15, 1, 2, 1, 0};
    // A plain loop over both switch values; streaming the flag into the expectation identifies
    // which iteration failed.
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

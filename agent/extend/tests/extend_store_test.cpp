/*
 * Tests how the store builds its first state from configured and persisted extension entries, and
 * how nonVolatile SNMP rows are written to the file's managed block and read back.
 */
#include <gtest/gtest.h>

#include "agent/config/agent_config.hpp"
#include "agent/extend/tests/extend_fixture.hpp"

namespace quarvel::agent::extend {
namespace {

using fixture::Fixture;
using fixture::integer;
using fixture::text;

// A configured entry with a fixed "/bin/echo" command; only the token and args vary.
config::ExtendEntryConfig entry(std::string token, std::string args = {}) {
    config::ExtendEntryConfig entry;
    entry.token = std::move(token);
    entry.command = "/bin/echo";
    entry.args = std::move(args);
    return entry;
}

// Two configured entries share token "a". The later entry replaces the earlier one, leaving one
// permanent row.
TEST(ExtendInitialState, ALaterConfiguredTokenReplacesTheEarlierOne) {
    const std::vector configured{entry("a", "first"), entry("a", "second")};
    const auto state = ExtendStore::initial_state(configured, {}, 4);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->rows.size(), 1u);
    EXPECT_EQ(state->rows.at("a").args, "second");
    EXPECT_TRUE(state->rows.at("a").permanent);
    EXPECT_EQ(state->rows.at("a").storage_type, StorageType::permanent);
}

// A persisted token that is also configured is a registration conflict. Three configured rows
// against a limit of 2 exceed the limit.
TEST(ExtendInitialState, RefusesAManagedTokenThatIsConfiguredAndTooManyRows) {
    const std::vector configured{entry("a"), entry("b"), entry("c")};
    config::PersistedExtendEntry persisted;
    persisted.entry = entry("a");
    const std::vector managed{persisted};
    EXPECT_EQ(ExtendStore::initial_state(configured, managed, 8).error(),
              ManagedObjectError::registration_conflict("duplicate NET-SNMP extension token"));
    EXPECT_EQ(ExtendStore::initial_state(configured, {}, 2).error(),
              ManagedObjectError::limit_exceeded("extension row count exceeds 2"));
}

// "v" is volatile, so it must not appear in the block. The block must escape quotes, ampersands
// and angle brackets in "n", and write its newline as &#10;.
TEST(ExtendBlock, HoldsOnlyNonVolatileSnmpRowsAndLoadsBack) {
    Fixture fixture(true);
    ASSERT_TRUE(fixture.set({text(column::command, "v", "/bin/v"), integer(column::storage, "v", 2),
                             integer(column::status, "v", 4)}));
    ASSERT_TRUE(
        fixture.set({text(column::command, "n", "echo \"q\" & <b>"),
                     integer(column::exec_type, "n", 2), text(column::input, "n", "in\n"),
                     integer(column::cache_time, "n", -1), integer(column::status, "n", 5)}));
    // The whole block is matched as one string, so both its order and its exact formatting are
    // checked.
    const auto file = fixture.dir.read("agent.xml");
    const std::string block =
        "<!-- BEGIN QUARVEL MANAGED EXTENSIONS -->\n"
        "  <managedExtend token=\"m\" command=\"/bin/echo\" args=\"managed\" input=\"\" "
        "cacheTimeSeconds=\"5\" execType=\"exec\" runType=\"run-on-set\" storage=\"nonVolatile\" "
        "status=\"active\"/>\n"
        "  <managedExtend token=\"n\" command=\"echo &quot;q&quot; &amp; &lt;b&gt;\" args=\"\" "
        "input=\"in&#10;\" cacheTimeSeconds=\"-1\" execType=\"shell\" runType=\"run-on-read\" "
        "storage=\"nonVolatile\" status=\"notInService\"/>\n"
        "<!-- END QUARVEL MANAGED EXTENSIONS -->\n";
    EXPECT_NE(file.find(block), std::string::npos) << file;
    // Reading the file back must restore the unescaped command and input, with notInService stored
    // as status 2.
    const auto loaded = config::AgentConfig::from_file(fixture.dir.path() / "agent.xml");
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->managed_extend_entries.size(), 2u);
    EXPECT_EQ(loaded->managed_extend_entries[1].entry.command, "echo \"q\" & <b>");
    EXPECT_EQ(loaded->managed_extend_entries[1].entry.input, "in\n");
    EXPECT_EQ(loaded->managed_extend_entries[1].row_status, 2);
}

} // namespace
} // namespace quarvel::agent::extend

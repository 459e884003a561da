/*
 * Checks the usmUserTable provider through the fixture's UsmTable, which builds a store from users
 * and clones and serves the table over it. The cases cover creation with the table on, off and
 * without its MIB, and a GET of every column. They also cover GETNEXT order over the
 * length-prefixed name index, the full instance list, which index OIDs decode, and the priority
 * that orders the bindings of a SET.
 */
#include <gtest/gtest.h>

#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/security/usm/tests/usm_user_table_fixture.hpp"

namespace quarvel::agent::usm {
namespace {

using namespace testing;

// Turning the table off is a success holding a null provider, not an error; install relies on this
// to skip registration while keeping the user store.
TEST(UsmUserTableProvider, CreateServesNothingWhenDisabled) {
    auto store = UsmUserStore::create(engine_id, {}, {}, {}, nullptr, false).value();
    auto disabled = UsmUserTableProvider::create(agent::testing::loaded_mibs(), false, store);
    ASSERT_TRUE(disabled);
    EXPECT_EQ(*disabled, nullptr);
    auto enabled = UsmUserTableProvider::create(agent::testing::loaded_mibs(), true, store);
    ASSERT_TRUE(enabled);
    EXPECT_EQ((*enabled)->descriptor().name, "usm-users");
}

// An empty MIB registry lacks the table's definitions, so creation fails with a schema error
// instead of yielding a provider.
TEST(UsmUserTableProvider, CreateFailsWithoutTheMib) {
    auto store = UsmUserStore::create(engine_id, {}, {}, {}, nullptr, false).value();
    auto created = UsmUserTableProvider::create(mib::MibRegistry{}, true, store);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind(), ManagedObjectError::Kind::Schema);
}

struct ReadCase {
    const char* name;
    snmp::Oid oid;
    std::optional<snmp::Value> value;
};

class Reads : public ::testing::TestWithParam<ReadCase> {};

// admin has authentication and privacy, guest has neither, and copy is a clone with public octets
// set, so each column is read on a row where it has something to show.
TEST_P(Reads, AnswerEachColumnWithoutSecrets) {
    auto copy = clone("copy", "admin");
    copy.usm_user_public = {0xca, 0xfe};
    UsmTable table({priv_user("admin", "admin-password"), plain_user("guest")}, {copy});
    const auto& c = GetParam();
    auto value = table.provider->get(RequestContext{}, c.oid);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, c.value);
}

// Every key-change column reads as this zero-length string, whatever keys the row holds.
const auto empty = snmp::Value::octet_string(snmp::Bytes{});

INSTANTIATE_TEST_SUITE_P(
    UsmUserTable, Reads,
    ::testing::Values(
        ReadCase{"spin lock", spin_lock_oid, number(0)},
        ReadCase{"security name", instance(3, "admin"), octets(std::string("admin"))},
        ReadCase{"clone-from", instance(4, "admin"), snmp::Value(snmp::Oid{0, 0})},
        ReadCase{"auth protocol", instance(5, "admin"), snmp::Value(sha1)},
        ReadCase{"auth key change", instance(6, "admin"), empty},
        ReadCase{"own auth key change", instance(7, "admin"), empty},
        ReadCase{"priv protocol", instance(8, "admin"), snmp::Value(aes128)},
        ReadCase{"priv key change", instance(9, "admin"), empty},
        ReadCase{"own priv key change", instance(10, "admin"), empty},
        ReadCase{"public", instance(11, "copy"), octets(snmp::Bytes{0xca, 0xfe})},
        ReadCase{"configured storage", instance(12, "admin"), number(4)},
        ReadCase{"cloned storage", instance(12, "copy"), number(3)},
        ReadCase{"status", instance(13, "copy"), number(1)},
        ReadCase{"keyless auth protocol", instance(5, "guest"), snmp::Value(no_auth)},
        ReadCase{"keyless priv protocol", instance(8, "guest"), snmp::Value(no_priv)},
        ReadCase{"unknown user", instance(3, "nobody"), std::nullopt},
        ReadCase{"other engine", instance(3, "admin", snmp::Bytes{1, 2, 3, 4, 5}), std::nullopt},
        ReadCase{"name of 33 octets", instance(3, std::string(33, 'a')), std::nullopt},
        ReadCase{"entry without index", column_oid(3), std::nullopt}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes an underscore: "spin lock" becomes "spin_lock".
        std::string name = info.param.name;
        std::ranges::replace_if(
            name, [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

TEST(UsmUserTableProvider, GetNextWalksColumnsWithShorterNamesFirst) {
    UsmTable table({plain_user("ab"), plain_user("b"), plain_user("abc")});
    auto snapshot = table.registry.snapshot({}).value();
    std::vector<snmp::Oid> walked;
    snmp::Oid at = spin_lock_oid;
    std::size_t budget = 1000;
    // Four steps from the spin lock are expected to visit "b" (length 1) before "ab" (length 2),
    // even though "ab" sorts first by its octets, then "abc", then the first row of the next
    // column.
    for (int i = 0; i < 4; ++i) {
        auto next = snapshot.get_next_with_budget(RequestContext{}, at, budget);
        auto* found = std::get_if<outcome::Found>(&next);
        ASSERT_NE(found, nullptr);
        at = found->binding.name;
        walked.push_back(at);
    }
    // The index holds the name's length before its octets.
    EXPECT_EQ(walked, (std::vector<snmp::Oid>{instance(3, "b"), instance(3, "ab"),
                                              instance(3, "abc"), instance(4, "b")}));
}

// Columns 3 to 13 give eleven instances per row, so two rows give 22, plus the spin lock, which
// sorts before every column instance, for 23.
TEST(UsmUserTableProvider, InstanceOidsHoldElevenColumnsPerRowAndTheSpinLock) {
    UsmTable table({plain_user("a"), plain_user("b")});
    auto oids = table.provider->instance_oids().value();
    EXPECT_EQ(oids.size(), 23U);
    EXPECT_TRUE(std::ranges::is_sorted(oids));
    EXPECT_EQ(oids.front(), spin_lock_oid);
}

struct DecodeCase {
    const char* name;
    snmp::Oid oid;
    std::optional<UsmInstance> decoded;
};

TEST(UsmUserTableProvider, DecodesOnlyRowsOfItsEngineWithValidNames) {
    UsmTable table({});
    // Each malformed OID starts from a valid one: trailing gains an extra arc after the name, and
    // arc_256 swaps the name's last octet arc for 256, which no octet can hold.
    auto trailing = instance(13, "u");
    trailing.push_back(0);
    auto not_utf8 = instance(13, "\xff");
    auto arc_256 = instance(13, "u");
    arc_256.resize(arc_256.size() - 1);
    arc_256.push_back(256);
    // A name of 1 to 32 octets of valid UTF-8 under this engine's id decodes to its column and
    // name; an empty or 33-octet name, another engine id, an extra or oversized arc, column 2 and
    // the spin lock do not.
    const DecodeCase cases[] = {
        {"status of u", instance(13, "u"), UsmInstance{13, "u"}},
        {"security name", instance(3, "user-1"), UsmInstance{3, "user-1"}},
        {"32 octets", instance(11, std::string(32, 'n')), UsmInstance{11, std::string(32, 'n')}},
        {"33 octets", instance(11, std::string(33, 'n')), std::nullopt},
        {"empty name", instance(11, ""), std::nullopt},
        {"other engine", instance(13, "u", snmp::Bytes{1, 2, 3, 4, 5}), std::nullopt},
        {"trailing arc", trailing, std::nullopt},
        {"not UTF-8", not_utf8, std::nullopt},
        {"arc above 255", arc_256, std::nullopt},
        {"index column", instance(2, "u"), std::nullopt},
        {"spin lock", spin_lock_oid, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table.provider->decode_instance(c.oid), c.decoded) << c.name;
    }
}

// Lower priorities are assigned first: the spin lock, then clone-from so that a new row has keys
// before any key change, then privacy protocol before authentication protocol, since
// authentication may be disabled only once privacy is off. Status follows every value column, and
// the security name and an unindexed column share the last place.
TEST(UsmUserTableProvider, PrioritiesOrderTheBindings) {
    UsmTable table({});
    const std::pair<snmp::Oid, int> cases[] = {
        {spin_lock_oid, 0},     {instance(4, "u"), 1},  {instance(8, "u"), 2},
        {instance(5, "u"), 3},  {instance(6, "u"), 4},  {instance(10, "u"), 4},
        {instance(11, "u"), 5}, {instance(12, "u"), 5}, {instance(13, "u"), 6},
        {instance(3, "u"), 7},  {column_oid(13), 7},
    };
    for (const auto& [oid, priority] : cases) {
        EXPECT_EQ(table.provider->assignment_priority(oid), priority) << oid;
    }
}

} // namespace
} // namespace quarvel::agent::usm

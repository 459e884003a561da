/*
 * Checks what a refreshed group serves after its tables publish a new snapshot. Each Publish case
 * starts from a group registered with its two initial rows, publishes one table, and then compares
 * three things: the publish result, the provider's published table and a registry snapshot read
 * with get and get_next. The registry only learns new instances when the provider hands it a
 * registration handle. Before that, a publish asks no registry. Without its own copy, the provider
 * serves whatever table the registry publishes for the handle.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "agent/framework/refresh/tests/refreshed_group.hpp"
#include "agent/framework/registry/index_snapshot.hpp"

namespace quarvel::agent {
namespace {

using snmp::Value;
using testing::refreshed_column;
using testing::RefreshedGroup;
using testing::Row;

// The registry takes at most three instances of the group.
ManagedObjectRegistry make_registry() {
    return ManagedObjectRegistry(mib::MibRegistry{}, RegistryLimits{10, 100, 3, 100, 100});
}

// Every Publish case starts from these rows, and a refused publish must leave exactly them served.
const std::vector<Row> initial{{1, 10}, {2, 20}};

struct PublishCase {
    std::string_view label;
    SnapshotTable next;
    // Empty when the publish must succeed.
    std::optional<ManagedObjectError::Kind> error;
    // What the table and the registry serve afterwards.
    std::vector<Row> served;
    friend void PrintTo(const PublishCase& c, std::ostream* out) { *out << c.label; }
};

// Takes a vector so the cases can write their rows as braced lists.
SnapshotTable rows(std::vector<Row> list) {
    return testing::rows(list);
}

// `rows` plus an instance outside the group's column, written in a layout that claims it too.
SnapshotTable with_undeclared(std::vector<Row> list) {
    const snmp::Oid undeclared{1, 3, 6, 1, 2, 1, 1, 1};
    auto claims = testing::refreshed_claims();
    // Put first so the claims stay in OID order, since the undeclared OID sorts before the
    // column's.
    claims.insert(
        claims.begin(),
        testing::scalar(undeclared, testing::make_syntax(mib::BaseSyntax::Integer, "Integer32")));
    auto instances = testing::row_instances(list);
    // The instance lies outside the one column the group registered, so the registry refuses the
    // whole table.
    instances.emplace_back(undeclared.appended(0), Value::integer(0));
    return testing::written(std::move(claims), instances);
}

std::vector<PublishCase> publish_cases() {
    std::vector<PublishCase> cases;
    cases.push_back({"values_only", rows({{1, 11}, {2, 21}}), std::nullopt, {{1, 11}, {2, 21}}});
    cases.push_back({"row_added",
                     rows({{1, 10}, {2, 20}, {3, 30}}),
                     std::nullopt,
                     {{1, 10}, {2, 20}, {3, 30}}});
    cases.push_back({"row_removed", rows({{2, 20}}), std::nullopt, {{2, 20}}});
    cases.push_back({"row_replaced", rows({{1, 10}, {3, 30}}), std::nullopt, {{1, 10}, {3, 30}}});
    // Rows are written out of order, yet the first three by OID survive: 1, 2 and 3 are kept and 4
    // is dropped.
    cases.push_back({"over_the_limit_is_cut_to_the_first_rows",
                     rows({{4, 41}, {1, 11}, {3, 31}, {2, 21}}),
                     std::nullopt,
                     {{1, 11}, {2, 21}, {3, 31}}});
    cases.push_back({"undeclared_instance_is_refused", with_undeclared({{1, 11}, {2, 21}}),
                     ManagedObjectError::Kind::Schema, initial});
    // With nothing served, get_next from the empty OID must find no instance at all.
    cases.push_back({"empty_default_table_serves_nothing", SnapshotTable(), std::nullopt, {}});
    return cases;
}

// The parameter is an index into a freshly built case list, so each test moves its own case's
// table out.
class Publish : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Publish, ServesWhatTheRegistryAccepted) {
    auto c = std::move(publish_cases()[GetParam()]);
    auto registry = make_registry();
    const auto group = std::make_shared<RefreshedGroup>(testing::rows(initial));
    // register_with zeroes instance_reads after registering, so the count below covers only the
    // publish.
    ASSERT_TRUE(group->register_with(registry, group));

    const auto published = group->tables.publish(std::move(c.next));

    EXPECT_EQ(group->instance_reads, 0) << "published tables are never listed";
    if (c.error) {
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error().kind(), *c.error);
    } else {
        EXPECT_TRUE(published) << published.error().to_string();
    }
    const auto table = group->tables.published_table();
    EXPECT_EQ(table->size(), c.served.size());
    const RequestContext context;
    const auto snapshot = registry.snapshot(context);
    ASSERT_TRUE(snapshot);
    std::size_t budget = 100;
    // Nothing may follow the last served row, which rules out dropped rows, rows past the limit
    // and the undeclared instance.
    const auto last =
        c.served.empty() ? snmp::Oid{} : refreshed_column.appended(c.served.back().index);
    const auto after_last = snapshot->get_next_with_budget(context, last, budget);
    EXPECT_TRUE(std::holds_alternative<outcome::EndOfMibView>(after_last)) << c.label;
    // Each served row must read the same value from the provider's table and from the registry's
    // snapshot.
    for (const auto& row : c.served) {
        const auto oid = refreshed_column.appended(row.index);
        const auto* value = table->find(oid);
        ASSERT_NE(value, nullptr) << row.index;
        EXPECT_EQ(*value, Value::integer(row.value));
        const auto got = snapshot->get(context, oid);
        ASSERT_TRUE(std::holds_alternative<outcome::Found>(got)) << row.index;
        EXPECT_EQ(std::get<outcome::Found>(got).binding.value, Value::integer(row.value));
    }
}

// Tests are named by each case's label rather than its index.
INSTANTIATE_TEST_SUITE_P(Cases, Publish, ::testing::Range(std::size_t{0}, publish_cases().size()),
                         [](const auto& info) {
                             return std::string(publish_cases()[info.param].label);
                         });

// No registration has been set, so the publish is checked only against nothing and succeeds with
// the new single row.
TEST(RefreshedTableProvider, PublishesBeforeRegistrationWithoutAskingAnyRegistry) {
    RefreshedTableProvider tables({"refreshed", {"TEST::column"}, {}}, testing::rows(initial));
    EXPECT_TRUE(tables.publish(testing::rows(std::vector<Row>{{5, 50}})));
    EXPECT_EQ(tables.published_table()->size(), 1u);
}

// The provider keeps no table of its own: whatever the registry publishes for it is what it reads.
TEST(RefreshedTableProvider, ReadsTheTableTheRegistryPublishes) {
    auto registry = make_registry();
    const auto group = std::make_shared<RefreshedGroup>(testing::rows(initial));
    auto handle = registry.register_claims(group, testing::refreshed_claims());
    ASSERT_TRUE(handle);
    group->tables.set_registration(*handle);
    ASSERT_TRUE(handle->publish(rows({{7, 70}})));
    const auto table = group->tables.published_table();
    // Compares pointers: the provider hands out the very table the handle published, not a copy.
    EXPECT_EQ(table, *handle->published());
    EXPECT_EQ(*group->tables.instance_oids(), std::vector{refreshed_column.appended(7)});
    EXPECT_EQ(*group->tables.get({}, refreshed_column.appended(7)), Value::integer(70));
}

// The initial four rows exceed the limit of three, so registration itself drops row 4 and gives
// the table a layout.
TEST(RefreshedTableProvider, ServesTheTableTheRegistryMadeOfTheInitialOne) {
    auto registry = make_registry();
    const auto group = std::make_shared<RefreshedGroup>(
        testing::rows(std::vector<Row>{{1, 10}, {2, 20}, {3, 30}, {4, 40}}));
    ASSERT_TRUE(group->register_with(registry, group));
    const auto table = group->tables.published_table();
    EXPECT_NE(table->layout(), nullptr);
    EXPECT_EQ(table->size(), 3u) << "cut to the instance limit at registration";
    EXPECT_EQ(table->find(refreshed_column.appended(4)), nullptr);
}

} // namespace
} // namespace quarvel::agent

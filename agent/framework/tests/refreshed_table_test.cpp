/*
 * Publishes new rows into a registered RefreshedTable and checks when the registry re-reads the
 * group's instances. It also checks what the table and the registry serve afterwards. The registry
 * allows three instances, so a four-row sample is refused and both must keep serving the two
 * initial rows unchanged.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "refreshed_group.hpp"

namespace quarvel::agent {
namespace {

using snmp::Value;
using testing::refreshed_column;
using testing::RefreshedGroup;
using testing::Row;

// The registry takes at most three instances of the group.
ManagedObjectRegistry make_registry() {
    // The third limit is the instance limit: three rows fit, four do not.
    return ManagedObjectRegistry(mib::MibRegistry{}, RegistryLimits{10, 100, 3, 100, 100});
}

const std::vector<Row> initial{{1, 10}, {2, 20}};

struct PublishCase {
    std::string_view label;
    std::vector<Row> next;
    // How often the registry re-read the group's instances.
    int instance_reads;
    std::optional<ManagedObjectError::Kind> error;
    // What the table and the registry serve afterwards.
    std::vector<Row> served;
    friend void PrintTo(const PublishCase& c, std::ostream* out) { *out << c.label; }
};

class Publish : public ::testing::TestWithParam<PublishCase> {};

TEST_P(Publish, RefreshesTheRegistryOnlyWhenTheInstancesChanged) {
    const auto& c = GetParam();
    auto registry = make_registry();
    const auto group = std::make_shared<RefreshedGroup>(testing::rows(initial));
    ASSERT_TRUE(group->register_with(registry, group));

    const auto published = group->table.publish(testing::rows(c.next));

    // values_only expects zero reads: the same indices with new values do not make the registry
    // re-read instances. Any added, removed or replaced row causes exactly one read, including the
    // refused one.
    EXPECT_EQ(group->instance_reads, c.instance_reads);
    if (c.error) {
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error().kind(), *c.error);
    } else {
        EXPECT_TRUE(published);
    }
    const auto table = group->table.current();
    EXPECT_EQ(table->size(), c.served.size());
    const RequestContext context;
    const auto snapshot = registry.snapshot(context);
    ASSERT_TRUE(snapshot);
    // In the refused case, served is initial, so both the table and the registry still hold 10 and
    // 20, not 11 and 21.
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

INSTANTIATE_TEST_SUITE_P(
    Cases, Publish,
    ::testing::Values(
        PublishCase{"values_only", {{1, 11}, {2, 21}}, 0, std::nullopt, {{1, 11}, {2, 21}}},
        PublishCase{
            "row_added", {{1, 10}, {2, 20}, {3, 30}}, 1, std::nullopt, {{1, 10}, {2, 20}, {3, 30}}},
        PublishCase{"row_removed", {{2, 20}}, 1, std::nullopt, {{2, 20}}},
        PublishCase{"row_replaced", {{1, 10}, {3, 30}}, 1, std::nullopt, {{1, 10}, {3, 30}}},
        PublishCase{"refused_by_the_registry",
                    {{1, 11}, {2, 21}, {3, 31}, {4, 41}},
                    1,
                    ManagedObjectError::Kind::LimitExceeded,
                    initial}));

// A table with no registration accepts a publish on its own, and its content becomes the single
// new row.
TEST(RefreshedTable, PublishesBeforeRegistrationWithoutAskingAnyRegistry) {
    RefreshedTable table(testing::rows(initial));
    EXPECT_TRUE(table.publish(testing::rows(std::vector<Row>{{5, 50}})));
    EXPECT_EQ(table.current()->size(), 1u);
}

} // namespace
} // namespace quarvel::agent

/*
 * Checks SnapshotTable lookups, the per-state caching of StateSnapshots and a SnapshotProvider
 * serving a published table. `table_of` builds each test table through `testing::written` over a
 * fixed layout of scalars 1 and 2 and column 3. `Builds` counts its calls and can be made to fail,
 * so tests can see when StateSnapshots builds, reuses or retries.
 */
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/framework/registry/snapshot_provider.hpp"
#include "agent/framework/registry/tests/fake_provider.hpp"
#include "agent/framework/table/tests/written_table.hpp"

namespace quarvel::agent {
namespace {

using snmp::Oid;
using snmp::Value;

// Two scalars, 1 and 2, and an Integer-indexed column 3.
SnapshotTable table_of(std::vector<std::pair<Oid, Value>> entries) {
    const auto integer = testing::make_syntax(mib::BaseSyntax::Integer, "Integer32");
    return testing::written(std::vector{testing::scalar(Oid{1}, integer),
                                        testing::scalar(Oid{2}, integer),
                                        testing::column(Oid{3}, integer)},
                            entries);
}

struct LookupCase {
    const char* name;
    Oid oid;
    std::optional<Value> expected;
};

// Entries come back sorted and deduplicated: four entries give three OIDs, and {3,5} keeps the
// value 2 it was first added with, not 99.
TEST(SnapshotTable, FindsExactlyTheInstancesAdded) {
    // Added out of order, one OID twice.
    const auto table = table_of({
        {Oid{3, 5}, Value::integer(2)},
        {Oid{2, 0}, Value::octet_string("scalar")},
        {Oid{3, 1}, Value::integer(1)},
        {Oid{3, 5}, Value::integer(99)},
    });
    EXPECT_EQ(std::vector<Oid>(table.oids().begin(), table.oids().end()),
              (std::vector<Oid>{Oid{2, 0}, Oid{3, 1}, Oid{3, 5}}));
    // Each miss case names an OID near a real one: a prefix, an extension, a gap between
    // instances, or a claimed scalar with no instance.
    const LookupCase cases[] = {
        {"FirstAddedOfARepeat", Oid{3, 5}, Value::integer(2)},
        {"Scalar", Oid{2, 0}, Value::octet_string("scalar")},
        {"Row", Oid{3, 1}, Value::integer(1)},
        {"EmptyOid", Oid{}, std::nullopt},
        {"ScalarWithoutInstance", Oid{1, 0}, std::nullopt},
        {"BetweenInstances", Oid{3, 4}, std::nullopt},
        {"PrefixOfAnInstance", Oid{3}, std::nullopt},
        {"PastTheLast", Oid{3, 6}, std::nullopt},
        {"ExtensionOfTheLast", Oid{3, 5, 0}, std::nullopt},
        {"Unclaimed", Oid{4, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        const Value* found = table.find(c.oid);
        EXPECT_EQ(found != nullptr ? std::optional(*found) : std::nullopt, c.expected) << c.name;
    }
}

// The same rule holds when entries arrive sorted: the repeat of {3,2} directly after the first
// keeps 2.
TEST(SnapshotTable, InstancesAddedInOrderKeepTheFirstOfARepeat) {
    const auto table = table_of({
        {Oid{3, 1}, Value::integer(1)},
        {Oid{3, 2}, Value::integer(2)},
        {Oid{3, 2}, Value::integer(99)},
        {Oid{3, 3}, Value::integer(3)},
    });
    EXPECT_EQ(std::vector<Oid>(table.oids().begin(), table.oids().end()),
              (std::vector<Oid>{Oid{3, 1}, Oid{3, 2}, Oid{3, 3}}));
    ASSERT_NE(table.find(Oid{3, 2}), nullptr);
    EXPECT_EQ(*table.find(Oid{3, 2}), Value::integer(2));
}

TEST(SnapshotTable, PositionHintIsCheckedBeforeUse) {
    // Hints come from an instance list that may be older than the table.
    const auto table = table_of({
        {Oid{3, 1}, Value::integer(1)},
        {Oid{3, 2}, Value::integer(2)},
        {Oid{3, 3}, Value::integer(3)},
    });
    struct HintCase {
        const char* name;
        Oid oid;
        std::size_t hint;
        std::optional<Value> expected;
    };
    // A hint is a position in the table's OID order. A hint naming another position, lying past
    // the end or equal to SIZE_MAX still finds the right value, and hint 2 for the absent {3,4}
    // gives null rather than {3,3}, which sits at that position.
    const HintCase cases[] = {
        {"Right", Oid{3, 2}, 1, Value::integer(2)},
        {"PointsAtAnotherInstance", Oid{3, 3}, 0, Value::integer(3)},
        {"PastTheEnd", Oid{3, 1}, 3, Value::integer(1)},
        {"Far", Oid{3, 2}, SIZE_MAX, Value::integer(2)},
        {"GoneInstance", Oid{3, 4}, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        const Value* found = table.find(c.oid, c.hint);
        EXPECT_EQ(found != nullptr ? std::optional(*found) : std::nullopt, c.expected) << c.name;
    }
}

TEST(SnapshotTable, EmptyTableFindsNothing) {
    // Default-constructed tables and tables written from no entries both answer null and report
    // size 0, with and without a hint.
    const SnapshotTable table;
    EXPECT_EQ(table.find(Oid{1}), nullptr);
    EXPECT_EQ(table.find(Oid{1}, 0), nullptr);
    EXPECT_EQ(table.size(), 0u);
    const auto written = table_of({});
    EXPECT_EQ(written.find(Oid{1, 0}), nullptr);
    EXPECT_EQ(written.find(Oid{1, 0}, 0), nullptr);
    EXPECT_EQ(written.size(), 0u);
}

struct Counted {
    int value = 0;
};

// Builds a one-instance table per state and counts its builds.
struct Builds {
    int count = 0;
    std::optional<ManagedObjectError> failure;
    ManagedResult<SnapshotTable> operator()(const Counted& state) {
        ++count;
        // When `failure` is set the build returns it as an error, and the call is still counted.
        if (failure) {
            return std::unexpected(*failure);
        }
        return table_of({{Oid{1, 0}, Value::integer(state.value)}});
    }
};

Value value_in(const ManagedResult<std::shared_ptr<const SnapshotTable>>& table) {
    // Only for tables known to hold instance {1,0}.
    return *table.value()->find(Oid{1, 0});
}

TEST(StateSnapshots, BuildsOncePerStateAndAgainForTheNext) {
    StateSnapshots<Counted> snapshots;
    Builds build;
    const auto first = std::make_shared<const Counted>(Counted{1});
    // std::ref keeps one `Builds` across calls, so its count reflects every build.
    const auto table = snapshots.table_of(first, std::ref(build));
    EXPECT_EQ(value_in(table), Value::integer(1));
    // The same state pointer returns the very same shared table, without a second build.
    EXPECT_EQ(snapshots.table_of(first, std::ref(build)).value(), table.value());
    EXPECT_EQ(build.count, 1);

    // An equal value in a new publication is a new state.
    const auto second = std::make_shared<const Counted>(Counted{1});
    // Caching follows the published object, not its value: an equal Counted{1} in a new shared_ptr
    // builds again.
    EXPECT_NE(snapshots.table_of(second, std::ref(build)).value(), table.value());
    EXPECT_EQ(build.count, 2);
}

TEST(StateSnapshots, FailedBuildIsReportedAndRetried) {
    StateSnapshots<Counted> snapshots;
    Builds build{0, ManagedObjectError::resource_unavailable()};
    const auto state = std::make_shared<const Counted>(Counted{7});
    const auto failed = snapshots.table_of(state, std::ref(build));
    // The error is returned as built and is not cached: the next call on the same state builds
    // again and succeeds.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ManagedObjectError::resource_unavailable());
    build.failure.reset();
    EXPECT_EQ(value_in(snapshots.table_of(state, std::ref(build))), Value::integer(7));
    EXPECT_EQ(build.count, 2);
}

// A provider over one publisher of tables, as a subclass writes it.
class Published final : public SnapshotProvider {
public:
    // The Publisher starts with this table as its current value; `table()` hands out whatever is
    // current.
    explicit Published(SnapshotTable table) : tables_(std::move(table)) {}
    const ProviderDescriptor& descriptor() const override { return descriptor_; }
    ManagedResult<std::shared_ptr<const SnapshotTable>> table() const override {
        return tables_.current();
    }

private:
    ProviderDescriptor descriptor_{"published", {}, {}};
    Publisher<SnapshotTable> tables_;
};

TEST(SnapshotProvider, ListsAndReadsItsTable) {
    const Published provider(
        table_of({{Oid{2, 0}, Value::integer(2)}, {Oid{1, 0}, Value::octet_string("one")}}));
    // The listing is sorted: {1,0} comes before {2,0} though it was added second.
    EXPECT_EQ(provider.instance_oids().value(), (std::vector<Oid>{Oid{1, 0}, Oid{2, 0}}));
    EXPECT_EQ(provider.get({}, Oid{1, 0}).value(), Value::octet_string("one"));
    // An unknown instance is a successful read of nullopt, not an error.
    EXPECT_EQ(provider.get({}, Oid{3, 0}).value(), std::nullopt);
}

} // namespace
} // namespace quarvel::agent

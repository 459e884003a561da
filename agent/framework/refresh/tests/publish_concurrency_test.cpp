/*
 * Checks, under threads, that a publication into a group's tables is either served whole or
 * refused and never seen. It also checks that two groups publishing at once into a registry capped
 * on managed instances are cut to fit instead of refused. Reader threads take one registry
 * snapshot per request and compare what GET and GETNEXT return within it, while publishers replace
 * the tables; the threads share only the registry and atomic counters. Each test stops its readers
 * only after the publishers finish, and clearing or joining the std::jthread objects waits for
 * them before any count is checked.
 */
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/framework/refresh/tests/refreshed_group.hpp"
#include "agent/framework/registry/index_snapshot.hpp"

namespace quarvel::agent {
namespace {

using snmp::Oid;
using snmp::Value;

const auto integer = testing::make_syntax(mib::BaseSyntax::Integer, "Integer32");
const Oid counter{1, 3, 6, 1, 4, 1, 99, 1, 1};
const Oid rows_column{1, 3, 6, 1, 4, 1, 99, 1, 2, 1, 2};
// A value no accepted sample uses, so seeing it means a refused table was served.
constexpr std::int32_t refused_value = -1;

// The counter and one to three rows, all holding `value`; a refused sample also holds an
// instance outside the group's objects, in a layout that claims it.
SnapshotTable sample(std::int32_t value, bool refused) {
    // Outside the counter and rows_column that the group registers, so a sample holding it is
    // refused on publish.
    const Oid outside{1, 3, 6, 1, 4, 1, 99, 2};
    std::vector<ObjectClaim> claims{testing::scalar(counter, integer),
                                    testing::column(rows_column, integer)};
    std::vector<std::pair<Oid, Value>> instances;
    instances.emplace_back(counter.appended(0), Value::integer(value));
    // (value % 3) + 1 rows: value 4 gives 2. For refused_value, -1 % 3 is -1 in C++, so the bound
    // is 0 and no rows are written.
    for (std::uint32_t row = 1; row <= static_cast<std::uint32_t>(value % 3) + 1; ++row) {
        instances.emplace_back(rows_column.appended(row), Value::integer(value));
    }
    if (refused) {
        claims.push_back(testing::scalar(outside, integer));
        instances.emplace_back(outside.appended(0), Value::integer(value));
    }
    return testing::written(std::move(claims), instances);
}

std::optional<std::int32_t> integer_of(const Value& value) {
    const auto* integer = value.get_if<snmp::value::Integer>();
    // Yields nullopt for any value that is not an Integer.
    return integer != nullptr ? std::optional(integer->value) : std::nullopt;
}

// While refreshes alternate between accepted and refused tables, readers only ever see accepted
// ones: the counter never goes back, and GET and GETNEXT of one request read the same table.
TEST(PublishConcurrency, RefusedTablesAreNeverSeen) {
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 100, 100, 1000, 100});
    const auto group = std::make_shared<testing::RefreshedGroup>(sample(1, false));
    auto handle = registry.register_claims(
        group, {testing::scalar(counter, integer), testing::column(rows_column, integer)});
    ASSERT_TRUE(handle);
    group->tables.set_registration(std::move(*handle));

    std::atomic<bool> stop = false;
    std::atomic<int> backwards = 0;
    std::atomic<int> refused_seen = 0;
    std::atomic<int> disagreements = 0;
    std::atomic<int> reads = 0;
    std::vector<std::jthread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            const RequestContext context;
            std::int32_t last = 0;
            while (!stop) {
                const auto snapshot = *registry.snapshot(context);
                const auto got = snapshot.get(context, counter.appended(0));
                std::size_t budget = 10;
                // GETNEXT from the column object gives its first row, which in an accepted sample
                // holds the counter's value.
                const auto next = snapshot.get_next_with_budget(context, rows_column, budget);
                if (!std::holds_alternative<outcome::Found>(got) ||
                    !std::holds_alternative<outcome::Found>(next)) {
                    ++disagreements;
                    continue;
                }
                const auto value = integer_of(std::get<outcome::Found>(got).binding.value);
                const auto row = integer_of(std::get<outcome::Found>(next).binding.value);
                if (value == refused_value || row == refused_value) {
                    ++refused_seen;
                }
                // Accepted generations only grow, so a smaller counter means an older table was
                // served after a newer one.
                if (value < last) {
                    ++backwards;
                }
                if (value != row) {
                    ++disagreements;
                }
                last = value.value_or(last);
                ++reads;
            }
        });
    }

    int refusals = 0;
    for (std::int32_t generation = 2; generation < 3000; ++generation) {
        // Generations 3, 6 and so on up to 2997 are refused: 999 of the 2998 publishes.
        if (generation % 3 == 0) {
            refusals += group->tables.publish(sample(refused_value, true)) ? 0 : 1;
        } else {
            ASSERT_TRUE(group->tables.publish(sample(generation, false)));
        }
    }
    // The readers must have completed at least 100 reads before they are stopped.
    while (reads < 100) {
        std::this_thread::yield();
    }
    stop = true;
    // Clearing the jthreads joins them before the counts are read.
    readers.clear();

    EXPECT_EQ(refusals, 999);
    EXPECT_EQ(refused_seen, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(disagreements, 0);
}

// The instances one snapshot serves under `from`, walked with GETNEXT.
std::size_t walked(const AgentIndexSnapshot& snapshot, const Oid& from) {
    const RequestContext context;
    std::size_t count = 0;
    auto oid = from;
    for (;;) {
        std::size_t budget = 10;
        const auto next = snapshot.get_next_with_budget(context, oid, budget);
        const auto* found = std::get_if<outcome::Found>(&next);
        if (found == nullptr || !found->binding.name.starts_with(from)) {
            return count;
        }
        oid = found->binding.name;
        ++count;
    }
}

// Two groups publish at once into a registry with room for fewer instances than both may hold:
// each publication is served, cut to the room the other group leaves in the state it replaces,
// and no reader ever sees more instances than the registry's limit.
TEST(PublishConcurrency, GroupsRacingForTheManagedLimitAreCutNeverRefused) {
    // limit is passed as the fourth RegistryLimits field, the managed-instance room both groups
    // share.
    constexpr std::size_t limit = 40;
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 100, 100, limit, 100});
    const auto column = [](const Oid& oid) {
        return std::vector<ObjectClaim>{testing::column(oid, integer)};
    };
    const auto table = [&](const Oid& oid, std::uint32_t count) {
        std::vector<std::pair<Oid, Value>> instances;
        for (std::uint32_t row = 1; row <= count; ++row) {
            instances.emplace_back(oid.appended(row), Value::integer(1));
        }
        return testing::written(column(oid), instances);
    };
    const Oid base{1, 3, 6, 1, 4, 1};
    std::vector<std::shared_ptr<testing::RefreshedGroup>> groups;
    for (const Oid& oid : {testing::refreshed_column, rows_column}) {
        groups.push_back(std::make_shared<testing::RefreshedGroup>(table(oid, 0), oid.to_string()));
        auto handle = registry.register_claims(groups.back(), column(oid));
        ASSERT_TRUE(handle);
        groups.back()->tables.set_registration(std::move(*handle));
    }

    std::atomic<bool> stop = false;
    std::atomic<std::size_t> most_seen = 0;
    std::jthread reader([&] {
        const RequestContext context;
        while (!stop) {
            const auto seen = walked(*registry.snapshot(context), base);
            // Only this thread writes most_seen, so a separate load and store lose nothing.
            most_seen = std::max<std::size_t>(most_seen, seen);
        }
    });
    std::atomic<int> refusals = 0;
    std::vector<std::jthread> publishers;
    for (std::size_t group = 0; group < groups.size(); ++group) {
        publishers.emplace_back([&, group] {
            const Oid& oid = group == 0 ? testing::refreshed_column : rows_column;
            for (std::uint32_t generation = 0; generation < 2000; ++generation) {
                const auto published =
                    groups[group]->tables.publish(table(oid, (generation * 7 + group) % 31));
                refusals += published ? 0 : 1;
            }
        });
    }
    // Clearing joins the publishers before the reader is stopped.
    publishers.clear();
    stop = true;
    reader.join();

    EXPECT_EQ(refusals, 0);
    EXPECT_LE(most_seen, limit);
    // The tables each group kept, after its cut, still fit the limit together.
    EXPECT_LE(groups[0]->tables.published_table()->size() +
                  groups[1]->tables.published_table()->size(),
              limit);
}

} // namespace
} // namespace quarvel::agent

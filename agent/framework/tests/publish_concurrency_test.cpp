/*
 * Runs three reader threads against the registry while the main thread publishes 2998 samples.
 * Every third sample holds an instance outside the registered objects, so the registry refuses it.
 * Readers count refused values, a counter going backwards, and any mismatch between a GET and a
 * GETNEXT taken from one snapshot. All counts must stay zero: a refused table never replaces the
 * served one, and each snapshot is read whole.
 */
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/framework/index_snapshot.hpp"
#include "refreshed_group.hpp"

namespace quarvel::agent {
namespace {

using snmp::Oid;
using snmp::Value;

const auto integer = testing::make_syntax(mib::BaseSyntax::Integer, "Integer32");
const Oid counter{1, 3, 6, 1, 4, 1, 99, 1, 1};
const Oid rows_column{1, 3, 6, 1, 4, 1, 99, 1, 2, 1, 2};
// Refused samples carry this value, which no accepted generation uses since those start at 2.
constexpr std::int32_t refused_value = -1;

// The counter and one to three rows, all holding `value`; a refused sample also holds an
// instance outside the group's objects, in a layout that claims it.
SnapshotTable sample(std::int32_t value, bool refused) {
    const Oid outside{1, 3, 6, 1, 4, 1, 99, 2};
    std::vector<ObjectClaim> claims{testing::scalar(counter, integer),
                                    testing::column(rows_column, integer)};
    std::vector<std::pair<Oid, Value>> instances;
    instances.emplace_back(counter.appended(0), Value::integer(value));
    // Accepted generations are never multiples of 3, so value % 3 is 1 or 2 and the sample has two
    // or three rows.
    for (std::uint32_t row = 1; row <= static_cast<std::uint32_t>(value % 3) + 1; ++row) {
        instances.emplace_back(rows_column.appended(row), Value::integer(value));
    }
    if (refused) {
        // The outside OID is claimed in the sample's own layout but not in the registration, which
        // is what makes publish fail.
        claims.push_back(testing::scalar(outside, integer));
        instances.emplace_back(outside.appended(0), Value::integer(value));
    }
    return testing::written(std::move(claims), instances);
}

std::optional<std::int32_t> integer_of(const Value& value) {
    const auto* integer = value.get_if<snmp::value::Integer>();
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
    group->table.set_registration(std::move(*handle));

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
                // One snapshot per iteration: the GET and the GETNEXT both come from it, so they
                // see the same table.
                const auto snapshot = *registry.snapshot(context);
                const auto got = snapshot.get(context, counter.appended(0));
                std::size_t budget = 10;
                // A GETNEXT from the column OID returns the first row, whose value equals the
                // counter in any whole table.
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
                if (value < last) {
                    ++backwards;
                }
                if (value != row) {
                    ++disagreements;
                }
                // last keeps the latest counter value seen, so the next read can be compared
                // against it.
                last = value.value_or(last);
                ++reads;
            }
        });
    }

    int refusals = 0;
    // Generations 2 through 2999 include 999 multiples of 3, hence the expected refusal count.
    for (std::int32_t generation = 2; generation < 3000; ++generation) {
        if (generation % 3 == 0) {
            refusals += group->table.publish(sample(refused_value, true)) ? 0 : 1;
        } else {
            ASSERT_TRUE(group->table.publish(sample(generation, false)));
        }
    }
    // Makes sure the readers completed at least 100 iterations before being stopped, so the zero
    // counts come from real reads.
    while (reads < 100) {
        std::this_thread::yield();
    }
    stop = true;
    // Clearing the vector joins each jthread after stop is set, so the counters are final before
    // the checks.
    readers.clear();

    EXPECT_EQ(refusals, 999);
    EXPECT_EQ(refused_seen, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(disagreements, 0);
}

} // namespace
} // namespace quarvel::agent

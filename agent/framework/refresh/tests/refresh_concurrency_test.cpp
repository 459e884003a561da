#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/framework/refresh/periodic_group.hpp"
#include "agent/framework/refresh/tests/manual_clock.hpp"
#include "agent/framework/refresh/tests/refreshed_group.hpp"
#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent {
namespace {

using namespace std::chrono_literals;
using snmp::Value;
using testing::Row;

constexpr auto period = 1s;
// Four periods: the clock, moved on while collections run, passes the limit of some of them.
constexpr auto time_limit = 4s;

using Numbers = std::vector<Row>;

// Publishes the rows its collection gives into the group's tables.
std::shared_ptr<const PeriodicJob> numbers_job(RefreshClock& clock,
                                               std::function<ManagedResult<Numbers>()> collector,
                                               std::shared_ptr<testing::RefreshedGroup> group,
                                               std::atomic<int>& publishes) {
    return std::make_shared<const PeriodicGroup<Numbers>>(
        GroupSchedule{.name = "numbers",
                      .clock = clock,
                      .start = RefreshClock::TimePoint(),
                      .period = period},
        Collect<Numbers>{.run = std::move(collector), .time_limit = time_limit},
        [group, &publishes](Numbers sample, std::uint32_t) {
            ++publishes;
            return group->tables.publish(testing::rows(sample));
        });
}

// The job refreshes a registered group from a collector that keeps its state between runs without
// a lock, while the clock moves on at random points of the runs (some outlive their time limit,
// so later ticks skip) and readers read the table and the registry.
TEST(RefreshJobConcurrency, RunsNeverOverlapAndReadersSeeWholeTables) {
    testing::ManualClock clock;
    auto runtime = *runtime::Runtime::create({.io_threads = 4, .blocking_threads = 4});
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 100, 100, 1000, 100});
    const auto group = std::make_shared<testing::RefreshedGroup>(SnapshotTable{});
    ASSERT_TRUE(group->register_with(registry, group));

    std::int32_t generation = 0; // the collector's own state, unlocked
    std::atomic<int> inside = 0;
    std::atomic<int> overlaps = 0;
    auto collect = [&] {
        if (inside.fetch_add(1) != 0) {
            ++overlaps;
        }
        ++generation;
        // One to three rows: the instance set changes from one generation to the next.
        Numbers sample;
        for (std::uint32_t index = 1; index <= static_cast<std::uint32_t>(generation % 3) + 1;
             ++index) {
            sample.push_back({index, generation});
        }
        inside.fetch_sub(1);
        return ManagedResult<Numbers>(std::move(sample));
    };
    std::atomic<int> publishes = 0;
    std::optional<runtime::TaskHandle<void>> job;
    job.emplace(
        spawn_refresh_job(runtime->executor(), numbers_job(clock, collect, group, publishes)));

    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0;
    std::atomic<int> failed = 0;
    std::vector<std::jthread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            const RequestContext context;
            while (!stop) {
                const auto table = group->tables.published_table();
                for (const auto& oid : table->oids()) {
                    if (*table->find(oid) != *table->find(table->oids().front())) {
                        ++torn;
                    }
                }
                const auto snapshot = registry.snapshot(context);
                std::size_t budget = 100;
                const auto next =
                    snapshot->get_next_with_budget(context, testing::refreshed_column, budget);
                if (std::holds_alternative<outcome::Failed>(next)) {
                    ++failed;
                }
            }
        });
    }

    try {
        for (int step = 0; step < 2000; ++step) {
            clock.tick(period);
        }
    } catch (const std::runtime_error& error) {
        // A clock that waited in vain fails the test; the task and readers still end in order.
        ADD_FAILURE() << error.what();
    }
    job->abort();
    (void)runtime->block_on(job->join());
    // Wakes any sleep still enlisted with the clock while the runtime that resumes it is alive:
    // the clock outlives the runtime, and a sleep it dropped later would post to a gone executor.
    clock.advance(time_limit);
    stop = true;
    readers.clear();
    // A collection abandoned at its time limit may still run: the runtime, dropped after the
    // task's handle, waits for it.
    job.reset();
    runtime.reset();

    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_GT(publishes, 0);
}

} // namespace
} // namespace quarvel::agent

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/framework/refresh/periodic_group.hpp"
#include "agent/framework/refresh/tests/clocked_runtime.hpp"
#include "agent/framework/refresh/tests/refreshed_group.hpp"
#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent {
namespace {

using namespace std::chrono_literals;
using runtime::testing::eventually;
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

// Ticks once no collection is in flight, so that the tick starts a run, and waits for a publish:
// the clock stays put meanwhile, so that run publishes within its time limit however late its
// blocking thread is scheduled. Throws, naming what it waited for and what it saw, when the wait
// reaches the liveness bound.
void tick_and_publish(testing::ManualClock& clock, const PeriodicJob& job,
                      const std::atomic<int>& publishes) {
    // Only the ticks claim besides this: a claim taken and given back shows the next tick claims.
    if (!eventually([&] { return job.claim().has_value(); })) {
        throw std::runtime_error("waited for the collection to be free; it stayed in flight");
    }
    const int before = publishes;
    clock.tick(period);
    if (!eventually([&] { return publishes > before; })) {
        throw std::runtime_error("waited for a publish after " + std::to_string(before) + "; saw " +
                                 std::to_string(publishes));
    }
}

class RefreshJobConcurrency : public testing::ClockedRuntimeTest {
protected:
    // The collector's own state, unlocked, and what the collector, the publish step and the
    // readers count. A collection abandoned at its time limit may run on until the runtime ends.
    std::int32_t generation = 0;
    std::atomic<int> inside = 0;
    std::atomic<int> overlaps = 0;
    std::atomic<int> publishes = 0;
    std::atomic<int> torn = 0;
    std::atomic<int> failed = 0;
};

// The job refreshes a registered group from a collector that keeps its state between runs without
// a lock, while the clock moves on at random points of the runs (some outlive their time limit,
// so later ticks skip; every tenth tick waits for its run to publish) and readers read the table
// and the registry.
TEST_F(RefreshJobConcurrency, RunsNeverOverlapAndReadersSeeWholeTables) {
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 100, 100, 1000, 100});
    const auto group = std::make_shared<testing::RefreshedGroup>(SnapshotTable{});
    ASSERT_TRUE(group->register_with(registry, group));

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
    const auto refreshed = numbers_job(clock, collect, group, publishes);
    {
        auto job = spawn_refresh_job(executor(), refreshed);
        std::atomic<bool> stop = false;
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
            for (int step = 1; step <= 2000; ++step) {
                if (step % 10 == 0) {
                    tick_and_publish(clock, *refreshed, publishes);
                } else {
                    clock.tick(period);
                }
            }
        } catch (const std::runtime_error& error) {
            // A wait in vain fails the test; the readers and the task still end.
            ADD_FAILURE() << error.what();
        }
        stop = true;
        job.abort();
        (void)run(job.join());
    }
    // A collection abandoned at its time limit may still run: the runtime, ended here, waits for
    // it before its counts are read.
    end();

    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_GT(publishes, 0);
}

} // namespace
} // namespace quarvel::agent

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/framework/collection.hpp"
#include "agent/framework/refresh_job.hpp"
#include "agent/runtime/tests/support.hpp"
#include "manual_clock.hpp"
#include "refreshed_group.hpp"

namespace quarvel::agent {
namespace {

using namespace std::chrono_literals;
using snmp::Value;
using testing::Row;

constexpr auto period = 1s;
// Four periods: the clock, moved on while collections run, passes the limit of some of them.
constexpr auto time_limit = 4s;

// The job refreshes a registered group from a collector that keeps its state between runs without
// a lock, while the clock moves on at random points of the runs (some outlive their time limit,
// so later ticks skip) and readers read the table and the registry.
TEST(RefreshJobConcurrency, RunsNeverOverlapAndReadersSeeWholeTables) {
    testing::ManualClock clock;
    auto runtime = *runtime::Runtime::create({.io_threads = 4, .blocking_threads = 4});
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 100, 100, 1000, 100});
    const auto group = std::make_shared<testing::RefreshedGroup>(SnapshotTable{});
    ASSERT_TRUE(group->register_with(registry, group));

    Collection collection("numbers", clock, time_limit);
    std::int32_t generation = 0; // the collector's own state, unlocked
    std::atomic<int> inside = 0;
    std::atomic<int> overlaps = 0;
    auto collect = [&] {
        if (inside.fetch_add(1) != 0) {
            ++overlaps;
        }
        ++generation;
        // One to three rows: the instance set changes from one generation to the next.
        std::vector<Row> sample;
        for (std::uint32_t index = 1; index <= static_cast<std::uint32_t>(generation % 3) + 1;
             ++index) {
            sample.push_back({index, generation});
        }
        inside.fetch_sub(1);
        return ManagedResult<std::vector<Row>>(std::move(sample));
    };
    std::atomic<int> publishes = 0;
    auto job = spawn_refresh_job(runtime->executor(), clock, {period},
                                 [&]() -> asio::awaitable<ManagedResult<void>> {
                                     auto sample = co_await collection.run(collect);
                                     if (!sample) {
                                         co_return std::unexpected(sample.error());
                                     }
                                     ++publishes;
                                     co_return group->table.publish(testing::rows(*sample));
                                 });

    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0;
    std::atomic<int> failed = 0;
    std::vector<std::jthread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            const RequestContext context;
            while (!stop) {
                const auto table = group->table.current();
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

    for (int step = 0; step < 2000; ++step) {
        clock.wait_for_sleepers(1);
        clock.advance(period);
    }
    job.abort();
    (void)runtime->block_on(job.join());
    stop = true;
    readers.clear();

    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_GT(publishes, 0);
}

} // namespace
} // namespace quarvel::agent

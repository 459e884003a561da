/*
 * Checks that Collection::run returns the collector's own result, turns a thrown exception into
 * operation_failed, and handles a run that passes its time limit. That run answers
 * resource_unavailable, and later runs are skipped with one warning until the stuck collector
 * returns. The time limit is driven by hand through ManualClock, and log output is recorded by a
 * Capture sink that the fixture installs for its own lifetime.
 */
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/core/log.hpp"
#include "agent/framework/collection.hpp"
#include "agent/runtime/tests/support.hpp"
#include "manual_clock.hpp"

namespace quarvel::agent {
namespace {

using namespace std::chrono_literals;
using runtime::testing::eventually;
using runtime::testing::Gate;

constexpr auto time_limit = 10s;

// The result a run yields when it timed out or was skipped.
ManagedResult<int> unavailable() {
    return std::unexpected(ManagedObjectError::resource_unavailable());
}

// Log sink that keeps every line as "LEVEL target message". The mutex is there because lines may
// be written from executor threads while the test thread reads them.
class Capture : public log::Sink {
public:
    bool enabled(log::Level) const override { return true; }
    void write(log::Level level, std::string_view target, std::string_view message) override {
        const std::lock_guard lock(mutex_);
        lines_.push_back(fmt::format("{} {} {}", log::level_name(level), target, message));
    }
    std::vector<std::string> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class CollectionTest : public runtime::testing::RuntimeTest {
protected:
    // Set in the constructor body, which runs after capture_ is built. Cleared in the destructor
    // so the global sink does not outlive this fixture.
    CollectionTest() { log::set_sink(capture_); }
    ~CollectionTest() override { log::set_sink(nullptr); }

    // Declared before collection_, which is built from it, so it must stay first.
    testing::ManualClock clock_;
    Collection collection_{"fake", clock_, time_limit};
    std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
};

struct OutcomeCase {
    std::string_view label;
    std::function<ManagedResult<int>()> collect;
    ManagedResult<int> expected;
    friend void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.label; }
};

class CollectionOutcome : public CollectionTest,
                          public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(CollectionOutcome, IsTheCollectorsOwnResultOrOperationFailed) {
    EXPECT_EQ(run(collection_.run(GetParam().collect)), GetParam().expected);
    // A second run succeeding shows that the first run released the collection, whatever its
    // outcome.
    EXPECT_EQ(run(collection_.run([] { return ManagedResult<int>(2); })), 2)
        << "the run ended: the next one runs";
    EXPECT_TRUE(capture_->lines().empty()) << "failures are not logged";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollectionOutcome,
    ::testing::Values(OutcomeCase{"sample", [] { return ManagedResult<int>(7); }, 7},
                      OutcomeCase{"collector_error",
                                  [] {
                                      return ManagedResult<int>(std::unexpected(
                                          ManagedObjectError::invalid_value("bad sample")));
                                  },
                                  std::unexpected(ManagedObjectError::invalid_value("bad sample"))},
                      OutcomeCase{
                          "collector_threw",
                          []() -> ManagedResult<int> { throw std::runtime_error("read failed"); },
                          std::unexpected(ManagedObjectError::operation_failed())}));

TEST_F(CollectionTest, RunPastItsTimeLimitMakesLaterRunsSkipUntilItEnds) {
    Gate started;
    Gate release;
    auto hung = runtime::spawn(executor(), collection_.run([&] {
        started.open();
        release.wait();
        return ManagedResult<int>(1);
    }));
    // Waiting for started and then for one sleeper makes sure the collector is blocked and the
    // time-limit timer is armed before the clock moves. Advancing earlier would wake nothing.
    started.wait();
    clock_.wait_for_sleepers(1);
    // Advancing by exactly time_limit ends the run while the collector still waits on release.
    clock_.advance(time_limit);
    const auto timed_out = run(hung.join());
    ASSERT_TRUE(timed_out);
    EXPECT_EQ(*timed_out, unavailable());

    bool ran = false;
    // The skip happens without calling the collector, so ran stays false.
    EXPECT_EQ(run(collection_.run([&] {
                  ran = true;
                  return ManagedResult<int>(2);
              })),
              unavailable());
    EXPECT_FALSE(ran);
    EXPECT_EQ(capture_->lines(),
              std::vector<std::string>{
                  "WARN quarvel_snmp_agent::managed_object skipping fake collection: the previous "
                  "run outlived its time limit and is still running"});

    // Once released, the stuck collector finishes on another thread, so the next accepted run is
    // awaited with eventually rather than checked once.
    release.open();
    EXPECT_TRUE(eventually(
        [&] { return run(collection_.run([] { return ManagedResult<int>(3); })) == 3; }));
}

} // namespace
} // namespace quarvel::agent

#include "agent/framework/refresh/refresh_job.hpp"

#include <atomic>
#include <optional>

#include <asio/this_coro.hpp>

#include "agent/core/log.hpp"
#include "agent/framework/refresh/collection.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent {
namespace {

// Whether a collection of the periodic task is in flight, and the lock its publications take one
// at a time.
struct Flight {
    std::atomic<bool> collecting = false;
    support::Mutex publishing;
};

// Marks the collection of one refresh ended: when it is, or at the latest when the refresh ends
// (failed or aborted), never again after a later refresh has begun.
class EndOfCollection {
public:
    explicit EndOfCollection(Flight& flight) : flight_(flight) {}
    EndOfCollection(const EndOfCollection&) = delete;
    EndOfCollection& operator=(const EndOfCollection&) = delete;
    ~EndOfCollection() { now(); }

    void now() {
        if (!ended_) {
            ended_ = true;
            flight_.collecting.store(false, std::memory_order_release);
        }
    }

private:
    Flight& flight_;
    bool ended_ = false;
};

asio::awaitable<void> refresh_once(std::shared_ptr<const PeriodicJob> job,
                                   std::shared_ptr<Flight> flight) {
    EndOfCollection collection_ended(*flight);
    // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
    auto collecting = job->collect_publication();
    auto publication = co_await std::move(collecting);
    // The next tick may collect again once this one publishes: the lock, taken before the
    // collection is marked ended, keeps publications in the order of their collections.
    const support::MutexLock lock(flight->publishing);
    collection_ended.now();
    if (publication) {
        (void)(*publication)(job->clock().now());
    }
}

// Aborts the refresh in flight when the periodic task ends.
class AbortAtExit {
public:
    explicit AbortAtExit(const std::optional<runtime::TaskHandle<void>>& refresh)
        : refresh_(refresh) {}
    AbortAtExit(const AbortAtExit&) = delete;
    AbortAtExit& operator=(const AbortAtExit&) = delete;
    ~AbortAtExit() {
        if (refresh_) {
            refresh_->abort();
        }
    }

private:
    const std::optional<runtime::TaskHandle<void>>& refresh_;
};

asio::awaitable<void> run_periodic(std::shared_ptr<const PeriodicJob> job) {
    const auto executor = co_await asio::this_coro::executor;
    const auto& schedule = job->schedule();
    SkippedRuns skipped(job->name(), job->clock());
    auto flight = std::make_shared<Flight>();
    std::optional<runtime::TaskHandle<void>> refresh;
    const AbortAtExit abort(refresh);
    // The refresh runs as a task of its own, so that the ticks go on while it collects.
    const auto start = [&] {
        flight->collecting.store(true, std::memory_order_relaxed);
        refresh.emplace(runtime::spawn(executor, refresh_once(job, flight)));
    };
    if (schedule.refresh_at_start) {
        start();
    }
    for (;;) {
        co_await job->clock().sleep_for(schedule.period);
        if (flight->collecting.load(std::memory_order_acquire)) {
            skipped.warn();
            continue;
        }
        start();
    }
}

} // namespace

asio::awaitable<ManagedResult<void>> PeriodicJob::initialize() const {
    co_return ManagedResult<void>{};
}

asio::awaitable<ManagedResult<void>> PeriodicJob::refresh() const {
    QUARVEL_CO_AWAIT_TRY_ASSIGN(auto publication, collect_publication());
    co_return publication(clock().now());
}

runtime::TaskHandle<void> spawn_refresh_job(const asio::any_io_executor& executor,
                                            std::shared_ptr<const PeriodicJob> job) {
    return runtime::spawn(executor, run_periodic(std::move(job)));
}

asio::awaitable<void> initialize_jobs(std::span<const std::shared_ptr<const PeriodicJob>> jobs) {
    for (const auto& job : jobs) {
        auto refreshing = job->initialize();
        auto refreshed = co_await std::move(refreshing);
        if (!refreshed) {
            log::warn(log::target_managed_object, "start-up refresh of the {} group failed: {}",
                      job->name(), refreshed.error());
        }
    }
}

} // namespace quarvel::agent

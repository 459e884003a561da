#pragma once

// The kit of the periodically refreshed groups. A group's job collects a sample (on the blocking
// pool, through its Collections) and publishes it, its changes stamped with the clock's time. The
// job's periodic task starts one collection every period on the group's clock and lets it run
// beside the ticks: a collection is published whenever it finishes, however long it took, and a
// tick that comes while it still runs is skipped with a warn line. A refresh's failure is dropped
// without a log line: what it failed to replace stays served, and the next period tries again.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/runtime/task.hpp"
#include "agent/runtime/time.hpp"
#include "support/expected.hpp"

namespace quarvel::agent {

struct RefreshSchedule {
    runtime::Duration period;
    // Refresh as soon as the task starts instead of one period later (a group without a start-up
    // refresh at binding).
    bool refresh_at_start = false;
};

// A periodic group's job, as binding and the periodic task drive it.
class PeriodicJob {
public:
    // What one collection gave, published when called with the time of the group's clock; a
    // refused sample changes nothing.
    using Publication = std::move_only_function<ManagedResult<void>(RefreshClock::TimePoint now)>;

    virtual ~PeriodicJob() = default;

    // Names the group in log lines.
    const std::string& name() const { return name_; }
    RefreshClock& clock() const { return *clock_; }
    const RefreshSchedule& schedule() const { return schedule_; }

    // The start-up refresh that binding awaits before serving; success at once for a group that
    // has none.
    virtual asio::awaitable<ManagedResult<void>> initialize() const;
    // One collection, its blocking work on the blocking pool. The job must outlive what it gives.
    virtual asio::awaitable<ManagedResult<Publication>> collect_publication() const = 0;
    // One refresh: a collection, published at once.
    asio::awaitable<ManagedResult<void>> refresh() const;

protected:
    // `clock` outlives the job.
    PeriodicJob(std::string name, RefreshClock& clock, RefreshSchedule schedule)
        : name_(std::move(name)), clock_(&clock), schedule_(schedule) {}

private:
    std::string name_;
    RefreshClock* clock_;
    RefreshSchedule schedule_;
};

// A group whose collection gives one `Sample` that it publishes: the one path from a collection to
// what requests read.
template <class Sample>
class RefreshJob : public PeriodicJob {
public:
    // One sample of the group; its blocking work runs on the blocking pool.
    virtual asio::awaitable<ManagedResult<Sample>> collect() const = 0;

    asio::awaitable<ManagedResult<Publication>> collect_publication() const final {
        QUARVEL_CO_AWAIT_TRY_ASSIGN(auto sample, collect());
        co_return Publication(
            [this, sample = std::move(sample)](RefreshClock::TimePoint now) mutable {
                return publish(std::move(sample), now);
            });
    }

protected:
    using PeriodicJob::PeriodicJob;

    // Serves `sample` from now on, its changes stamped `now`; a refused sample changes nothing.
    virtual ManagedResult<void> publish(Sample sample, RefreshClock::TimePoint now) const = 0;

    // What `collecting` yields, published at the clock's time when it is a sample.
    asio::awaitable<ManagedResult<void>>
    publish_collected(asio::awaitable<ManagedResult<Sample>> collecting) const {
        QUARVEL_CO_AWAIT_TRY_ASSIGN(auto sample, std::move(collecting));
        co_return publish(std::move(sample), clock().now());
    }
};

// Registers a group and hands it its registration handle, through which it has the registry
// re-read its instances when a publish changes them; a group whose instances never change keeps
// none.
template <class Group>
ManagedResult<void> register_group(ManagedObjectRegistry& registry,
                                   const std::shared_ptr<Group>& group) {
    QUARVEL_TRY_ASSIGN(auto handle, registry.register_provider(group));
    if constexpr (requires { group->set_registration(std::move(handle)); }) {
        group->set_registration(std::move(handle));
    }
    return {};
}

// Starts the periodic task of `job` on `executor`; the agent aborts it at shutdown, and a refresh
// still running then ends at its next suspension point.
runtime::TaskHandle<void> spawn_refresh_job(const asio::any_io_executor& executor,
                                            std::shared_ptr<const PeriodicJob> job);

// Binding's start-up refreshes, one after the other in `jobs` order. A failure is logged at warn
// level and leaves that group's data as it was.
asio::awaitable<void> initialize_jobs(std::span<const std::shared_ptr<const PeriodicJob>> jobs);

} // namespace quarvel::agent

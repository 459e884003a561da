#pragma once

// The driver of the periodically refreshed groups. A group's job claims its collections, collects
// (on the blocking pool, through those Collections) and publishes what it collected, its changes
// stamped with the clock's time. The job's periodic task claims the collections every period on
// the group's clock and lets the refresh run beside the ticks: a collection is published whenever
// it finishes, however long it took, and a tick that finds a collection in flight skips it (the
// Collection writes the one warn line). A refresh's failure is dropped without a log line: what it
// failed to replace stays served, and the next period tries again. The groups themselves are
// written with the kit of periodic_group.hpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/refresh/collection.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/runtime/task.hpp"
#include "agent/runtime/time.hpp"
#include "support/expected.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent {

// When a group is first refreshed.
enum class StartUpRefresh : std::uint8_t {
    // One period after its task starts.
    None,
    // At binding, which waits for it before serving.
    AtBinding,
    // As soon as its task starts, binding not waiting.
    WhenTaskStarts,
};

// Which refresh a collection serves: the start-up refresh at binding may collect otherwise.
enum class RefreshOccasion : std::uint8_t { StartUp, Periodic };

// How a group is refreshed.
struct GroupSchedule {
    // Names the group in log lines, and its collection when it has one.
    std::string name;
    // The clock the group sleeps on and stamps its changes with; it outlives the group's job.
    RefreshClock& clock;
    // The agent's start instant on `clock`: the change time stamps count from it.
    RefreshClock::TimePoint start;
    runtime::Duration period;
    StartUpRefresh start_up = StartUpRefresh::None;
};

// A periodic group's job, as binding and the periodic task drive it.
class PeriodicJob {
public:
    // One claim per collection of the group, none where that collection was in flight.
    using Claims = std::vector<std::optional<Collection::Claim>>;
    // What one collection gave, published when called with the time of the group's clock
    // (TimeTicks since the agent started); a refused sample changes nothing.
    using Publication = std::move_only_function<ManagedResult<void>(std::uint32_t now)>;

    virtual ~PeriodicJob() = default;
    PeriodicJob(const PeriodicJob&) = delete;
    PeriodicJob& operator=(const PeriodicJob&) = delete;

    // Names the group in log lines.
    const std::string& name() const { return name_; }
    RefreshClock& clock() const { return *clock_; }
    runtime::Duration period() const { return period_; }
    StartUpRefresh start_up() const { return start_up_; }

    // The start-up refresh that binding awaits before serving; success at once for a group that
    // has none at binding.
    asio::awaitable<ManagedResult<void>> initialize() const;
    // One refresh: its collections claimed and collected, published at once. ResourceUnavailable
    // when every collection is still in flight.
    asio::awaitable<ManagedResult<void>> refresh() const;

    // Claims for one refresh; none when every collection is still in flight.
    std::optional<Claims> claim() const;
    // The refresh of `claims`: collects, then publishes once the publications of earlier refreshes
    // are done. The claims are released when it publishes, or when it ends without publishing.
    asio::awaitable<ManagedResult<void>> refresh_claimed(Claims claims,
                                                         RefreshOccasion occasion) const;

protected:
    // `collections` are the group's, in the order of its claims; null for a section that is off.
    PeriodicJob(GroupSchedule schedule, std::vector<std::shared_ptr<Collection>> collections);

    Collection& collection(std::size_t position) const { return *collections_[position]; }

    // One collection of the claimed collections, its blocking work on the blocking pool; a
    // collection without a claim is not run. The job must outlive what it gives.
    virtual asio::awaitable<ManagedResult<Publication>> collect(const Claims& claims,
                                                                RefreshOccasion occasion) const = 0;

private:
    // Claims the collections and refreshes them.
    asio::awaitable<ManagedResult<void>> refresh_now(RefreshOccasion occasion) const;

    std::string name_;
    RefreshClock* clock_;
    RefreshClock::TimePoint start_;
    runtime::Duration period_;
    StartUpRefresh start_up_;
    std::vector<std::shared_ptr<Collection>> collections_;
    // Taken by each publication, one at a time.
    mutable support::Mutex publishing_;
};

// Registers a group's provider and hands it its registration handle, through which it publishes
// its tables or has the registry re-read its instances; a provider whose instances never change
// keeps none.
template <class Provider>
ManagedResult<void> register_group(ManagedObjectRegistry& registry,
                                   const std::shared_ptr<Provider>& provider) {
    QUARVEL_TRY_ASSIGN(auto handle, registry.register_provider(provider));
    if constexpr (requires { provider->set_registration(std::move(handle)); }) {
        provider->set_registration(std::move(handle));
    }
    return {};
}

// Starts the periodic task of `job` on `executor`; the agent aborts it at shutdown. An aborted task
// ends once the refreshes it started have ended, each at its next suspension point: after its join
// nothing of the job runs or sleeps on the group's clock, save the blocking work of a collection,
// which goes on unobserved to its end.
runtime::TaskHandle<void> spawn_refresh_job(const asio::any_io_executor& executor,
                                            std::shared_ptr<const PeriodicJob> job);

// Binding's start-up refreshes, one after the other in `jobs` order. A failure is logged at warn
// level and leaves that group's data as it was.
asio::awaitable<void> initialize_jobs(std::span<const std::shared_ptr<const PeriodicJob>> jobs);

} // namespace quarvel::agent

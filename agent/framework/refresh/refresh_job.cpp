#include "agent/framework/refresh/refresh_job.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include <asio/cancellation_type.hpp>
#include <asio/this_coro.hpp>

#include "agent/core/log.hpp"
#include "agent/runtime/task_set.hpp"

namespace quarvel::agent {
namespace {

asio::awaitable<void> refresh_once(std::shared_ptr<const PeriodicJob> job,
                                   PeriodicJob::Claims claims) {
    auto refreshing = job->refresh_claimed(std::move(claims), RefreshOccasion::Periodic);
    (void)co_await std::move(refreshing);
}

// Starts a refresh as a task of its own, so that the ticks go on while it collects; none when
// every collection is still in flight.
void start_refresh(const std::shared_ptr<const PeriodicJob>& job,
                   runtime::TaskSet<void>& refreshes) {
    // Finished refreshes are forgotten: a failed one left what it failed to replace served.
    while (refreshes.try_join_next()) {
    }
    if (auto claims = job->claim()) {
        refreshes.spawn(refresh_once(job, std::move(*claims)));
    }
}

asio::awaitable<void> tick(std::shared_ptr<const PeriodicJob> job,
                           runtime::TaskSet<void>& refreshes) {
    if (job->start_up() == StartUpRefresh::WhenTaskStarts) {
        start_refresh(job, refreshes);
    }
    for (;;) {
        auto sleeping = job->clock().sleep_for(job->period());
        co_await std::move(sleeping);
        start_refresh(job, refreshes);
    }
}

// Lets no cancellation through.
asio::cancellation_type ignored(asio::cancellation_type /*type*/) {
    return asio::cancellation_type::none;
}

asio::awaitable<void> run_periodic(std::shared_ptr<const PeriodicJob> job) {
    runtime::TaskSet<void> refreshes(co_await asio::this_coro::executor);
    std::exception_ptr ended;
    try {
        auto ticking = tick(job, refreshes);
        co_await std::move(ticking);
    } catch (...) {
        ended = std::current_exception();
    }
    // The task ends only after its refreshes, each aborted at its next suspension point (the
    // blocking work of a collection goes on unobserved): once the task is joined, nothing of the
    // job runs or sleeps on its clock. Its own abort, already taken, no longer cuts this wait.
    const auto uncancellable = asio::this_coro::reset_cancellation_state(ignored);
    co_await uncancellable;
    auto ending = refreshes.shutdown();
    co_await std::move(ending);
    std::rethrow_exception(ended);
}

} // namespace

PeriodicJob::PeriodicJob(GroupSchedule schedule,
                         std::vector<std::shared_ptr<Collection>> collections)
    : name_(std::move(schedule.name)), clock_(&schedule.clock), start_(schedule.start),
      period_(schedule.period), start_up_(schedule.start_up), collections_(std::move(collections)) {
}

std::optional<PeriodicJob::Claims> PeriodicJob::claim() const {
    Claims claims;
    claims.reserve(collections_.size());
    for (const auto& collection : collections_) {
        claims.push_back(collection ? collection->claim() : std::nullopt);
    }
    if (std::ranges::none_of(claims, [](const auto& claim) { return claim.has_value(); })) {
        return std::nullopt;
    }
    return claims;
}

asio::awaitable<ManagedResult<void>> PeriodicJob::refresh_claimed(Claims claims,
                                                                  RefreshOccasion occasion) const {
    auto collecting = collect(claims, occasion);
    auto publication = co_await std::move(collecting);
    // The next claims are given once this refresh publishes: the lock, taken before the claims
    // are released, keeps publications in the order of their collections.
    const support::MutexLock lock(publishing_);
    claims.clear();
    if (!publication) {
        co_return std::unexpected(std::move(publication.error()));
    }
    co_return (*publication)(uptime_ticks(clock_->now() - start_));
}

asio::awaitable<ManagedResult<void>> PeriodicJob::refresh() const {
    return refresh_now(RefreshOccasion::Periodic);
}

asio::awaitable<ManagedResult<void>> PeriodicJob::initialize() const {
    if (start_up_ != StartUpRefresh::AtBinding) {
        co_return ManagedResult<void>{};
    }
    auto refreshing = refresh_now(RefreshOccasion::StartUp);
    co_return co_await std::move(refreshing);
}

asio::awaitable<ManagedResult<void>> PeriodicJob::refresh_now(RefreshOccasion occasion) const {
    auto claims = claim();
    if (!claims) {
        co_return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    auto refreshing = refresh_claimed(std::move(*claims), occasion);
    co_return co_await std::move(refreshing);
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

#pragma once

// One collection of a periodic group (its sample, or one section of it): it runs on the runtime's
// blocking pool with at most one run in flight, its result handed on however long it took. A run
// is in flight from the claim that starts it until its result is handed on and its blocking work
// has ended. Only a collection given a time limit stops waiting for a run: that run is not
// interrupted, it goes on unobserved to its end, and until then the collection is not claimed
// again, so a hung read never piles up threads.

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/runtime/blocking_pool.hpp"
#include "agent/runtime/time.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent {

class Collection {
public:
    // The right to one run: held from the claim until the run's result is handed on (or the run
    // is given up). Releasing it ends the run's flight unless its blocking work still goes on.
    class Claim {
    public:
        Claim(Claim&& other) noexcept : holds_(std::move(other.holds_)) {}
        Claim& operator=(Claim&& other) noexcept {
            release();
            holds_ = std::move(other.holds_);
            return *this;
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() { release(); }

    private:
        friend class Collection;
        explicit Claim(std::shared_ptr<std::atomic<int>> holds) : holds_(std::move(holds)) {}
        void release() {
            if (holds_) {
                holds_->fetch_sub(1, std::memory_order_release);
                holds_.reset();
            }
        }

        std::shared_ptr<std::atomic<int>> holds_;
    };

    // `clock` outlives the collection; `name` names it in the warn line of a skipped run. Without
    // a time limit every run is waited for to its end.
    Collection(std::string name, RefreshClock& clock,
               std::optional<runtime::Duration> time_limit = std::nullopt);

    // The claim on the next run; none while a run is in flight, with the warn line "skipping
    // {name} collection: the previous run is still running", written at most once a minute on the
    // clock. This is where every busy tick of a periodic group is skipped.
    std::optional<Claim> claim();

    // Runs `collect` (a callable returning a ManagedResult) on a blocking thread under `claim`
    // and waits for it: its value or its own error; ResourceUnavailable when the time limit passed
    // first; OperationFailed when the blocking task ended without a result. Runs never overlap,
    // and each ends before the next is claimed, so what the collector keeps from one run to the
    // next needs no lock.
    template <class Collect>
    asio::awaitable<std::invoke_result_t<Collect&>> run(const Claim& claim, Collect collect) {
        using Result = std::invoke_result_t<Collect&>;
        // The blocking work holds the flight too: it may outlive the claim and the collection.
        claim.holds_->fetch_add(1, std::memory_order_relaxed);
        auto job = [holds = claim.holds_, collect = std::move(collect)]() mutable {
            const EndOfRun end(*holds);
            return collect();
        };
        auto blocking = runtime::run_blocking(std::move(job));
        if (!time_limit_) {
            auto ran = co_await std::move(blocking);
            co_return handed_on<Result>(std::move(ran));
        }
        auto limited = runtime::until(clock_.sleep_for(*time_limit_), std::move(blocking));
        auto outcome = co_await std::move(limited);
        if (!outcome) {
            co_return std::unexpected(ManagedObjectError::resource_unavailable());
        }
        co_return handed_on<Result>(std::move(*outcome));
    }

private:
    // Drops the blocking work's hold when the collector returns or throws, before its result is
    // handed on.
    class EndOfRun {
    public:
        explicit EndOfRun(std::atomic<int>& holds) : holds_(holds) {}
        EndOfRun(const EndOfRun&) = delete;
        EndOfRun& operator=(const EndOfRun&) = delete;
        ~EndOfRun() { holds_.fetch_sub(1, std::memory_order_release); }

    private:
        std::atomic<int>& holds_;
    };

    // The collector's result, or OperationFailed when the blocking task ended without one.
    template <class Result>
    static Result handed_on(runtime::TaskResult<Result> ran) {
        if (!ran) {
            return std::unexpected(ManagedObjectError::operation_failed());
        }
        return std::move(*ran);
    }

    std::string name_;
    RefreshClock& clock_;
    std::optional<runtime::Duration> time_limit_;
    support::Mutex warned_mutex_;
    std::optional<RefreshClock::TimePoint> last_warned_ QUARVEL_GUARDED_BY(warned_mutex_);
    // The holds of the run in flight: its claim and its blocking work. Shared with both, which may
    // outlive the collection.
    std::shared_ptr<std::atomic<int>> holds_ = std::make_shared<std::atomic<int>>(0);
};

} // namespace quarvel::agent

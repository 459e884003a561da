#pragma once

// One collection of a periodic group (its sample, or one section of it): it runs on the runtime's
// blocking pool with at most one run in flight, its result handed on however long it took. Only a
// collection given a time limit stops waiting for a run: that run is not interrupted, it goes on
// unobserved to its end, and until then every later run of the collection is skipped, so a hung
// read never piles up threads.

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

// The warn line of a run skipped while the previous one still runs, written at most once a minute
// (on the group's clock) for one collection.
class SkippedRuns {
public:
    // `clock` outlives this.
    SkippedRuns(std::string name, RefreshClock& clock) : name_(std::move(name)), clock_(clock) {}

    void warn();

private:
    std::string name_;
    RefreshClock& clock_;
    support::Mutex mutex_;
    std::optional<RefreshClock::TimePoint> last_warned_ QUARVEL_GUARDED_BY(mutex_);
};

class Collection {
public:
    // `clock` outlives the collection; `name` names it in the warn line of a skipped run. Without
    // a time limit every run is waited for to its end.
    Collection(std::string name, RefreshClock& clock,
               std::optional<runtime::Duration> time_limit = std::nullopt);

    // Runs `collect` (a callable returning a ManagedResult) on a blocking thread and waits for it:
    // its value or its own error; ResourceUnavailable when the time limit passed first or the
    // previous run still runs (skipped); OperationFailed when the blocking task ended without a
    // result. Runs never overlap, and each ends before the next begins, so what the collector keeps
    // from one run to the next needs no lock.
    template <class Collect>
    asio::awaitable<std::invoke_result_t<Collect&>> run(Collect collect) {
        using Result = std::invoke_result_t<Collect&>;
        if (!begin_run()) {
            co_return std::unexpected(ManagedObjectError::resource_unavailable());
        }
        // Named, not temporaries of the co_await: g++ 12 destroys such temporaries twice.
        auto job = [running = running_, collect = std::move(collect)]() mutable {
            const EndOfRun end(*running);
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
    // Marks the run ended when the collector returns or throws, before its result is handed on.
    class EndOfRun {
    public:
        explicit EndOfRun(std::atomic<bool>& running) : running_(running) {}
        EndOfRun(const EndOfRun&) = delete;
        EndOfRun& operator=(const EndOfRun&) = delete;
        ~EndOfRun() { running_.store(false, std::memory_order_release); }

    private:
        std::atomic<bool>& running_;
    };

    // The collector's result, or OperationFailed when the blocking task ended without one.
    template <class Result>
    static Result handed_on(runtime::TaskResult<Result> ran) {
        if (!ran) {
            return std::unexpected(ManagedObjectError::operation_failed());
        }
        return std::move(*ran);
    }

    // Marks a run begun; false, with the warn line, while the previous one still runs.
    bool begin_run();

    RefreshClock& clock_;
    std::optional<runtime::Duration> time_limit_;
    SkippedRuns skipped_;
    // Shared with the run on its blocking thread, which may outlive the collection.
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace quarvel::agent

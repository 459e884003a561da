#pragma once

// One collection of a periodic job (a group's sample, or one section of it): it runs on the
// runtime's blocking pool under a time limit, with at most one run in flight. A run that outlives
// its time limit is not interrupted: it goes on unobserved to its end, and until then every later
// run of the collection is skipped with a warn line, so a hung read never piles up threads.

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/refresh_clock.hpp"
#include "agent/runtime/blocking_pool.hpp"
#include "agent/runtime/time.hpp"

namespace quarvel::agent {

class Collection {
public:
    // `clock` outlives the collection; `name` names it in the warn line of a skipped run.
    Collection(std::string name, RefreshClock& clock, runtime::Duration time_limit);

    // Runs `collect` (a callable returning a ManagedResult) on a blocking thread and waits for it
    // at most the time limit: its value or its own error; ResourceUnavailable when the time limit
    // passed first or the previous run still runs (skipped); OperationFailed when the blocking
    // task ended without a result. Runs never overlap, and each ends before the next begins, so
    // what the collector keeps from one run to the next needs no lock.
    template <class Collect>
    asio::awaitable<std::invoke_result_t<Collect&>> run(Collect collect) {
        if (!begin_run()) {
            co_return std::unexpected(ManagedObjectError::resource_unavailable());
        }
        // Named, not temporaries of the co_await: g++ 12 destroys such temporaries twice.
        auto job = [running = running_, collect = std::move(collect)]() mutable {
            const EndOfRun end(*running);
            return collect();
        };
        auto limited =
            runtime::until(clock_.sleep_for(time_limit_), runtime::run_blocking(std::move(job)));
        auto outcome = co_await std::move(limited);
        if (!outcome) {
            co_return std::unexpected(ManagedObjectError::resource_unavailable());
        }
        if (!*outcome) {
            co_return std::unexpected(ManagedObjectError::operation_failed());
        }
        co_return std::move(**outcome);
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

    // Marks a run begun; false, with the warn line, while the previous one still runs.
    bool begin_run();

    std::string name_;
    RefreshClock& clock_;
    runtime::Duration time_limit_;
    // Shared with the run on its blocking thread, which may outlive the collection.
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace quarvel::agent

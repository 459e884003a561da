#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/runtime/tests/support.hpp"
#include "agent/runtime/waiter.hpp"

namespace quarvel::agent::testing {

// A clock that moves only when the test moves it. Sleeps wake once the clock has passed their
// deadline. The test waits for tasks to reach their sleeps before it moves the clock, and `tick`
// waits for the periodic task it wakes to take the tick. A wait that is still unmet at the
// liveness bound throws std::runtime_error naming what it waited for and the sleeps it saw.
// A sleep resumes its task on the task's runtime, which must still run then: the clock is closed
// (at the latest when it is destroyed) while the runtime runs, as ClockedRuntimeTest does.
class ManualClock final : public RefreshClock {
public:
    ManualClock() = default;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    ~ManualClock() override { close(); }

    // RefreshClock
    asio::awaitable<void> sleep_for(runtime::Duration period) override {
        co_await runtime::detail::wait_for<std::monostate>(
            [this, period](std::shared_ptr<Sleeper> sleeper) {
                std::unique_lock lock(mutex_);
                if (closed_) {
                    lock.unlock();
                    sleeper->cancel();
                    return;
                }
                sleepers_.push_back({now_ + period, period, ++begun_, std::move(sleeper)});
                asleep_.notify_all();
            });
    }

    TimePoint now() const override {
        const std::lock_guard lock(mutex_);
        return TimePoint(now_);
    }

    // Moves the clock on and wakes the sleeps that are due; what they do then is not waited for.
    // For sleeps no task sleeps again after, such as a time limit: a periodic task takes `tick`.
    void advance(runtime::Duration by) {
        std::unique_lock lock(mutex_);
        move_on(lock, by);
    }

    // Moves the clock one `period` on once a task sleeps for `period`, and returns once a new sleep
    // of `period` has begun: the periodic task woken has then taken the tick, as it claims (and
    // starts a refresh, or skips the tick) before it sleeps again. Sleeps of other lengths, such as
    // a refresh's time limit, may wake too, but only a sleep of `period` counts as the task's.
    void tick(runtime::Duration period) {
        std::unique_lock lock(mutex_);
        const auto awaited = "a sleep of " + text(period);
        wait_until(lock, awaited, [&] { return sleeps(period, 0); });
        const auto before = begun_;
        move_on(lock, period);
        wait_until(lock, awaited + " begun after sleep " + std::to_string(before),
                   [&] { return sleeps(period, before); });
    }

    // Ends every sleep as aborted and refuses (aborts) the sleeps begun later: a task woken so
    // ends, as an aborted one does.
    void close() {
        std::vector<Sleep> dropped;
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
            dropped = std::exchange(sleepers_, {});
        }
        for (const auto& sleep : dropped) {
            sleep.sleeper->cancel();
        }
    }

    // Blocks until `count` sleeps wait for the clock.
    void wait_for_sleepers(std::size_t count) {
        std::unique_lock lock(mutex_);
        wait_until(lock, std::to_string(count) + " sleeps", [&] { return waiting() >= count; });
    }

    // The sleeps that wait for the clock now.
    std::size_t sleepers() const {
        const std::lock_guard lock(mutex_);
        return waiting();
    }

private:
    using Sleeper = runtime::detail::Waiter<std::monostate>;
    struct Sleep {
        runtime::Duration deadline;
        runtime::Duration period;
        // The sleep's place among all sleeps begun on the clock, from 1.
        std::size_t number;
        std::shared_ptr<Sleeper> sleeper;
    };

    std::size_t waiting() const {
        return static_cast<std::size_t>(std::ranges::count_if(
            sleepers_, [](const Sleep& sleep) { return !sleep.sleeper->gone(); }));
    }

    // Whether a sleep of `period` begun after the sleep numbered `after` waits for the clock.
    bool sleeps(runtime::Duration period, std::size_t after) const {
        return std::ranges::any_of(sleepers_, [&](const Sleep& sleep) {
            return sleep.period == period && sleep.number > after && !sleep.sleeper->gone();
        });
    }

    static std::string text(runtime::Duration duration) {
        return std::to_string(
                   std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) +
               " ms";
    }

    // Moves the clock on and wakes the sleeps then due, outside the lock, which it takes again.
    void move_on(std::unique_lock<std::mutex>& lock, runtime::Duration by) {
        std::vector<std::shared_ptr<Sleeper>> due;
        now_ += by;
        std::erase_if(sleepers_, [&](Sleep& sleep) {
            if (sleep.deadline > now_ && !sleep.sleeper->gone()) {
                return false;
            }
            due.push_back(std::move(sleep.sleeper));
            return true;
        });
        lock.unlock();
        for (auto& sleeper : due) {
            std::monostate woken;
            sleeper->try_complete(woken);
        }
        lock.lock();
    }

    // Waits under `lock` until `met` holds; throws, naming `awaited` and the sleeps there are,
    // when it still does not at the liveness bound.
    template <class Met>
    void wait_until(std::unique_lock<std::mutex>& lock, const std::string& awaited, Met met) {
        if (asleep_.wait_for(lock, runtime::testing::liveness_bound, met)) {
            return;
        }
        std::ostringstream seen;
        seen << "the manual clock waited for " << awaited << "; at " << text(now_)
             << ", sleeps begun: " << begun_ << ", waiting:";
        if (sleepers_.empty()) {
            seen << " none";
        }
        for (const auto& sleep : sleepers_) {
            seen << " sleep " << sleep.number << " of " << text(sleep.period) << " until "
                 << text(sleep.deadline) << (sleep.sleeper->gone() ? " (gone)" : "") << ";";
        }
        throw std::runtime_error(seen.str());
    }

    mutable std::mutex mutex_;
    std::condition_variable asleep_;
    runtime::Duration now_{};
    std::size_t begun_ = 0;
    std::vector<Sleep> sleepers_;
    bool closed_ = false;
};

} // namespace quarvel::agent::testing

#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "agent/framework/refresh/refresh_clock.hpp"
#include "agent/runtime/waiter.hpp"

namespace quarvel::agent::testing {

// A clock that moves only when the test advances it. Sleeps wake once the clock has passed their
// deadline; the test waits for tasks to reach their sleeps before it advances.
class ManualClock final : public RefreshClock {
public:
    // RefreshClock
    asio::awaitable<void> sleep_for(runtime::Duration period) override {
        co_await runtime::detail::wait_for<std::monostate>(
            [this, period](std::shared_ptr<Sleeper> sleeper) {
                const std::lock_guard lock(mutex_);
                sleepers_.push_back({now_ + period, std::move(sleeper)});
                asleep_.notify_all();
            });
    }

    TimePoint now() const override {
        const std::lock_guard lock(mutex_);
        return TimePoint(now_);
    }

    // Moves the clock on and wakes the sleeps that are due.
    void advance(runtime::Duration by) {
        std::vector<std::shared_ptr<Sleeper>> due;
        {
            const std::lock_guard lock(mutex_);
            now_ += by;
            std::erase_if(sleepers_, [&](Sleep& sleep) {
                if (sleep.deadline > now_ && !sleep.sleeper->gone()) {
                    return false;
                }
                due.push_back(std::move(sleep.sleeper));
                return true;
            });
        }
        for (auto& sleeper : due) {
            std::monostate woken;
            sleeper->try_complete(woken);
        }
    }

    // Blocks until `count` sleeps wait for the clock.
    void wait_for_sleepers(std::size_t count) {
        std::unique_lock lock(mutex_);
        asleep_.wait(lock, [&] {
            return static_cast<std::size_t>(std::ranges::count_if(
                       sleepers_, [](const Sleep& sleep) { return !sleep.sleeper->gone(); })) >=
                   count;
        });
    }

private:
    using Sleeper = runtime::detail::Waiter<std::monostate>;
    struct Sleep {
        runtime::Duration deadline;
        std::shared_ptr<Sleeper> sleeper;
    };

    mutable std::mutex mutex_;
    std::condition_variable asleep_;
    runtime::Duration now_{};
    std::vector<Sleep> sleepers_;
};

} // namespace quarvel::agent::testing

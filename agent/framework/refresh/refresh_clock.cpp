/*
 * Provides the agent's steady clock for periodic groups and converts elapsed time to TimeTicks.
 */
#include "agent/framework/refresh/refresh_clock.hpp"

#include <algorithm>

namespace quarvel::agent {
namespace {

class SteadyClock final : public RefreshClock {
public:
    // RefreshClock
    asio::awaitable<void> sleep_for(runtime::Duration period) override {
        return runtime::sleep_for(period);
    }
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

} // namespace

std::uint32_t uptime_ticks(std::chrono::nanoseconds elapsed) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // For example, 123.456 s gives 123456 ms, then 12345 ticks; a negative span clamps to 0, and a
    // span too large for 32 bits saturates rather than wraps.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(millis / 10, 0, 4294967295));
}

RefreshClock& RefreshClock::steady() {
    static SteadyClock clock;
    return clock;
}

} // namespace quarvel::agent

#pragma once

// The time source of the periodic groups: their jobs sleep on it and they stamp their changes
// with it. The runtime's steady clock in the agent, a clock the test advances in tests.

#include <chrono>
#include <cstdint>

#include <asio/awaitable.hpp>

#include "agent/runtime/time.hpp"

namespace quarvel::agent {

class RefreshClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~RefreshClock() = default;

    // Completes once `period` has passed on this clock; cancellable like any wait.
    virtual asio::awaitable<void> sleep_for(runtime::Duration period) = 0;
    // The time now on this clock.
    virtual TimePoint now() const = 0;

    // The runtime's steady clock; it lives as long as the process.
    static RefreshClock& steady();
};

// TimeTicks of a change time stamp or sysUpTime: hundredths of a second in `elapsed`, rounded down
// and clamped to 4294967295.
std::uint32_t uptime_ticks(std::chrono::nanoseconds elapsed);

} // namespace quarvel::agent

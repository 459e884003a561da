#pragma once

// The time source of the periodic refresh jobs: the runtime's steady clock in the agent, a clock
// the test advances in tests.

#include <asio/awaitable.hpp>

#include "agent/runtime/time.hpp"

namespace quarvel::agent {

class RefreshClock {
public:
    virtual ~RefreshClock() = default;

    // Completes once `period` has passed on this clock; cancellable like any wait.
    virtual asio::awaitable<void> sleep_for(runtime::Duration period) = 0;

    // The runtime's steady clock; it lives as long as the process.
    static RefreshClock& steady();
};

} // namespace quarvel::agent

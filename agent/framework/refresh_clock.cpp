/*
 * Supplies the process-wide RefreshClock, which sleeps through the runtime and reads
 * std::chrono::steady_clock.
 */
#include "agent/framework/refresh_clock.hpp"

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

RefreshClock& RefreshClock::steady() {
    // Built on the first call, then shared by every caller for the life of the process.
    static SteadyClock clock;
    return clock;
}

} // namespace quarvel::agent

#include "agent/framework/refresh/collection.hpp"

#include <chrono>

#include "agent/core/log.hpp"

namespace quarvel::agent {

void SkippedRuns::warn() {
    using namespace std::chrono_literals;
    const auto now = clock_.now();
    {
        const support::MutexLock lock(mutex_);
        if (last_warned_ && now - *last_warned_ < 1min) {
            return;
        }
        last_warned_ = now;
    }
    log::warn(log::target_managed_object,
              "skipping {} collection: the previous run is still running", name_);
}

Collection::Collection(std::string name, RefreshClock& clock,
                       std::optional<runtime::Duration> time_limit)
    : clock_(clock), time_limit_(time_limit), skipped_(std::move(name), clock) {}

bool Collection::begin_run() {
    if (running_->exchange(true, std::memory_order_acquire)) {
        skipped_.warn();
        return false;
    }
    return true;
}

} // namespace quarvel::agent

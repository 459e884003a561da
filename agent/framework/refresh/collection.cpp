/*
 * Grants a collection its next run, and limits how often a refused claim is warned about.
 */
#include "agent/framework/refresh/collection.hpp"

#include <chrono>

#include "agent/core/log.hpp"

namespace quarvel::agent {

Collection::Collection(std::string name, RefreshClock& clock,
                       std::optional<runtime::Duration> time_limit)
    : name_(std::move(name)), clock_(clock), time_limit_(time_limit) {}

std::optional<Collection::Claim> Collection::claim() {
    using namespace std::chrono_literals;
    int idle = 0;
    // Succeeds only when neither a claim nor blocking work holds the collection, moving the count
    // from 0 to 1.
    if (holds_->compare_exchange_strong(idle, 1, std::memory_order_acquire)) {
        return Claim(holds_);
    }
    const auto now = clock_.now();
    {
        const support::MutexLock lock(warned_mutex_);
        // With a warning at 0 s, a refusal at 30 s stays silent and one at 60 s warns again.
        if (last_warned_ && now - *last_warned_ < 1min) {
            return std::nullopt;
        }
        last_warned_ = now;
    }
    log::warn(log::target_managed_object,
              "skipping {} collection: the previous run is still running", name_);
    return std::nullopt;
}

} // namespace quarvel::agent

/*
 * Starts a collection run by setting the shared running flag, and refuses with a warn line while
 * an earlier run still holds the flag.
 */
#include "agent/framework/collection.hpp"

#include "agent/core/log.hpp"

namespace quarvel::agent {

Collection::Collection(std::string name, RefreshClock& clock, runtime::Duration time_limit)
    : name_(std::move(name)), clock_(clock), time_limit_(time_limit) {}

bool Collection::begin_run() {
    // This acquire exchange pairs with the release store in EndOfRun, so a new run sees what the
    // previous run wrote.
    if (running_->exchange(true, std::memory_order_acquire)) {
        log::warn(log::target_managed_object,
                  "skipping {} collection: the previous run outlived its time limit and is still "
                  "running",
                  name_);
        return false;
    }
    return true;
}

} // namespace quarvel::agent

#include "agent/server/in_flight.hpp"

#include <algorithm>

namespace quarvel::agent::server {

std::size_t InFlight::take(std::size_t wanted) {
    auto taken = taken_.load();
    for (;;) {
        if (taken < limit_) {
            const auto granted = std::min(wanted, limit_ - taken);
            if (taken_.compare_exchange_weak(taken, taken + granted)) {
                return granted;
            }
            continue;
        }
        support::UniqueLock lock(mutex_);
        while (!closed_ && taken_.load() >= limit_) {
            lock.wait(freed_);
        }
        if (closed_) {
            return 0;
        }
        taken = taken_.load();
    }
}

void InFlight::give_back(std::size_t count) {
    if (count == 0) {
        return;
    }
    // A taker waits only while every slot is taken, and looks under the lock: notifying under
    // the lock after the count fell cannot slip between its look and its wait.
    if (taken_.fetch_sub(count) >= limit_) {
        const support::MutexLock lock(mutex_);
        freed_.notify_all();
    }
}

void InFlight::close() {
    const support::MutexLock lock(mutex_);
    closed_ = true;
    freed_.notify_all();
}

} // namespace quarvel::agent::server

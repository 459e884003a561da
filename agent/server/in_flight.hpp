#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>

#include "support/mutex.hpp"

namespace quarvel::agent::server {

// The requests in flight, at most `limit` at a time. A serving thread takes slots before it reads
// datagrams (none are read while every slot is taken, so they wait in the socket) and gives each
// back when its request has ended, answered on the thread or deferred.
class InFlight {
public:
    explicit InFlight(std::size_t limit) : limit_(limit) {}
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

    // Between 1 and `wanted` slots, waiting while none is free; 0 once closed.
    std::size_t take(std::size_t wanted);
    void give_back(std::size_t count);
    // Ends every wait for a slot, now and later.
    void close();

private:
    const std::size_t limit_;
    std::atomic<std::size_t> taken_{0};
    support::Mutex mutex_; // only for waiting while every slot is taken
    std::condition_variable freed_;
    bool closed_ QUARVEL_GUARDED_BY(mutex_) = false;
};

// One slot of a request that outlives the serving thread's turn, given back when destroyed.
class InFlightSlot {
public:
    explicit InFlightSlot(std::shared_ptr<InFlight> in_flight) : in_flight_(std::move(in_flight)) {}
    InFlightSlot(InFlightSlot&&) noexcept = default;
    InFlightSlot& operator=(InFlightSlot&&) = delete;
    InFlightSlot(const InFlightSlot&) = delete;
    InFlightSlot& operator=(const InFlightSlot&) = delete;
    ~InFlightSlot() {
        if (in_flight_) {
            in_flight_->give_back(1);
        }
    }

private:
    std::shared_ptr<InFlight> in_flight_;
};

} // namespace quarvel::agent::server

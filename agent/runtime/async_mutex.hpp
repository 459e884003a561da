#pragma once

#include <optional>

#include <asio/awaitable.hpp>

#include "agent/runtime/semaphore.hpp"

namespace quarvel::agent::runtime {

// A mutual-exclusion lock for tasks, held across suspension points (unlike std::mutex, which must
// never be). Fair: tasks get it in the order they asked.
class AsyncMutex {
public:
    // Holding one is holding the lock; destroying it unlocks.
    using Guard = SemaphorePermit;

    AsyncMutex() : slots_(1) {}

    asio::awaitable<Guard> lock() const {
        auto granted = co_await slots_.acquire();
        co_return std::move(*granted);
    }

    std::optional<Guard> try_lock() const { return slots_.try_acquire(); }

private:
    Semaphore slots_;
};

} // namespace quarvel::agent::runtime

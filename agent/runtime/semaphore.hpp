#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

#include "agent/runtime/waiter.hpp"

namespace quarvel::agent::runtime {

// The semaphore was closed: no permit will ever be handed out again.
struct SemaphoreClosed {};

class SemaphorePermit;

// A counting semaphore for tasks. Fair: waiting tasks get permits in the order they asked, and a
// task that asks while others wait queues behind them even when a permit is free. Permits keep
// the semaphore's state alive, so they may outlive the Semaphore object.
class Semaphore {
public:
    explicit Semaphore(std::size_t permits);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // One permit, waiting in line for it; SemaphoreClosed once closed.
    asio::awaitable<std::expected<SemaphorePermit, SemaphoreClosed>> acquire() const;
    // One permit if one is free and nobody waits.
    std::optional<SemaphorePermit> try_acquire() const;
    // Refuses every waiting and later acquire; permits held stay valid.
    void close() const;
    std::size_t available() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// One permit of a Semaphore, given back when destroyed.
class SemaphorePermit {
public:
    SemaphorePermit(SemaphorePermit&& other) noexcept = default;
    SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
    ~SemaphorePermit();

private:
    friend struct Semaphore::State;
    explicit SemaphorePermit(std::shared_ptr<Semaphore::State> state) : state_(std::move(state)) {}

    std::shared_ptr<Semaphore::State> state_;
};

} // namespace quarvel::agent::runtime

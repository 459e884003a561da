#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "agent/runtime/waiter.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent::runtime::detail {

// Values handed from any number of producers to one consumer, in arrival order. Producers say
// beforehand that they will deliver (`expect`) and say when they are done; once nothing is queued
// and no producer is left, the consumer's `take` yields nullopt. A value delivered to a consumer
// whose wait was cancelled stays queued: nothing is lost to a cancelled wait.
template <class T>
class Mailbox {
public:
    void expect() {
        const support::MutexLock lock(mutex_);
        ++producers_;
    }

    // Delivers a value; the producer stays.
    void deliver(T value) {
        const support::MutexLock lock(mutex_);
        push(value);
    }

    // Delivers a producer's last value and ends it.
    void deliver_last(T value) {
        const support::MutexLock lock(mutex_);
        push(value);
        --producers_;
    }

    // Ends a producer without a value.
    void done() {
        const support::MutexLock lock(mutex_);
        --producers_;
        if (producers_ == 0 && ready_.empty()) {
            Slot none;
            resume_consumer(none);
        }
    }

    // A queued value, or nothing when none is queued now.
    std::optional<T> try_take() {
        const support::MutexLock lock(mutex_);
        return pop();
    }

    // The next value, waiting for one; nullopt once no value and no producer is left.
    asio::awaitable<std::optional<T>> take() {
        if (auto ready = poll())
            co_return std::move(*ready);
        co_return co_await wait_for<std::optional<T>>(
            [this](std::shared_ptr<Waiter<std::optional<T>>> waiter) {
                enlist(std::move(waiter));
            });
    }

private:
    using Slot = std::optional<T>;

    void push(T& value) QUARVEL_REQUIRES(mutex_) {
        Slot slot(std::move(value));
        if (!resume_consumer(slot))
            ready_.push_back(std::move(*slot));
    }

    bool resume_consumer(Slot& slot) QUARVEL_REQUIRES(mutex_) {
        auto consumer = std::exchange(consumer_, nullptr);
        return consumer && consumer->try_complete(slot);
    }

    std::optional<T> pop() QUARVEL_REQUIRES(mutex_) {
        if (ready_.empty())
            return std::nullopt;
        std::optional<T> value(std::move(ready_.front()));
        ready_.pop_front();
        return value;
    }

    // What `take` yields without waiting: a value, nullopt when nothing more can come, or
    // nothing at all when it has to wait.
    std::optional<Slot> poll() {
        const support::MutexLock lock(mutex_);
        if (auto value = pop())
            return std::optional<Slot>(std::in_place, std::move(value));
        if (producers_ == 0)
            return std::optional<Slot>(std::in_place);
        return std::nullopt;
    }

    void enlist(std::shared_ptr<Waiter<Slot>> waiter) {
        const support::MutexLock lock(mutex_);
        Slot slot = pop();
        if (slot || producers_ == 0) {
            if (!waiter->try_complete(slot) && slot)
                ready_.push_front(std::move(*slot));
            return;
        }
        consumer_ = std::move(waiter);
    }

    support::Mutex mutex_;
    std::deque<T> ready_ QUARVEL_GUARDED_BY(mutex_);
    std::size_t producers_ QUARVEL_GUARDED_BY(mutex_) = 0;
    std::shared_ptr<Waiter<Slot>> consumer_ QUARVEL_GUARDED_BY(mutex_);
};

} // namespace quarvel::agent::runtime::detail

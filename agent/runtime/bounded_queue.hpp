#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "agent/runtime/mailbox.hpp"

namespace quarvel::agent::runtime {

// Why no slot of a bounded queue could be reserved.
enum class ReserveError : unsigned char {
    Full,   // every slot is reserved or holds a value
    Closed, // the receiver is gone
};

template <class T>
class QueueSender;
template <class T>
class QueueReceiver;

namespace detail {

template <class T>
struct QueueState {
    explicit QueueState(std::size_t capacity) : capacity(capacity) {}

    const std::size_t capacity;
    std::atomic<std::size_t> used{0}; // reserved slots plus queued values
    std::atomic<bool> receiver_alive{true};
    Mailbox<T> values; // one producer per sender handle
};

} // namespace detail

// A reserved place in a bounded queue: sending through it neither waits nor fails. Dropped
// unused, it frees its place. It keeps the queue open for the receiver like a sender does.
template <class T>
class QueueSlot {
public:
    QueueSlot(QueueSlot&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    QueueSlot& operator=(QueueSlot&&) = delete;
    ~QueueSlot() {
        if (!state_)
            return;
        state_->used.fetch_sub(1);
        state_->values.done();
    }

    // Puts `value` in the queue (dropped if the receiver is gone).
    void send(T value) && {
        auto state = std::exchange(state_, nullptr);
        state->values.deliver_last(std::move(value));
    }

private:
    friend class QueueSender<T>;
    explicit QueueSlot(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {
        state_->values.expect();
    }

    std::shared_ptr<detail::QueueState<T>> state_;
};

// The sending end of a bounded multi-producer queue; copies are further senders, a moved-from
// sender is no sender. The receiver sees the queue closed once every sender and every reserved
// slot is gone.
template <class T>
class QueueSender {
public:
    QueueSender(const QueueSender& other) : QueueSender(other.state_) {}
    QueueSender(QueueSender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    QueueSender& operator=(const QueueSender&) = delete;
    ~QueueSender() {
        if (state_)
            state_->values.done();
    }

    // Reserves one place without waiting.
    std::expected<QueueSlot<T>, ReserveError> try_reserve() const {
        if (!state_->receiver_alive.load())
            return std::unexpected(ReserveError::Closed);
        auto used = state_->used.load();
        do {
            if (used >= state_->capacity)
                return std::unexpected(ReserveError::Full);
        } while (!state_->used.compare_exchange_weak(used, used + 1));
        return QueueSlot<T>(state_);
    }

private:
    template <class U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> make_bounded_queue(std::size_t capacity);
    explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {
        state_->values.expect();
    }

    std::shared_ptr<detail::QueueState<T>> state_;
};

// The receiving end of a bounded queue; one consumer.
template <class T>
class QueueReceiver {
public:
    QueueReceiver(QueueReceiver&& other) noexcept = default;
    QueueReceiver& operator=(QueueReceiver&&) = delete;
    ~QueueReceiver() {
        if (state_)
            state_->receiver_alive.store(false);
    }

    // The next value, waiting for one; nullopt once the queue is empty and closed. A wait
    // cancelled (for instance by a select) loses no value.
    asio::awaitable<std::optional<T>> receive() {
        auto value = co_await state_->values.take();
        if (value)
            state_->used.fetch_sub(1);
        co_return value;
    }

private:
    template <class U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> make_bounded_queue(std::size_t capacity);
    explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state)
        : state_(std::move(state)) {}

    std::shared_ptr<detail::QueueState<T>> state_;
};

// A queue holding at most `capacity` values and reservations together.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_bounded_queue(std::size_t capacity) {
    auto state = std::make_shared<detail::QueueState<T>>(capacity);
    return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

} // namespace quarvel::agent::runtime

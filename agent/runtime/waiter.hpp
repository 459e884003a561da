#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include "support/mutex.hpp"

namespace quarvel::agent::runtime::detail {

// One suspended coroutine waiting for a value of type T. A producer (any thread) and the
// coroutine's own cancellation race for it: whoever comes first resumes the coroutine, on its
// own executor; the other finds the waiter gone.
template <class T>
class Waiter {
public:
    using Resume = std::move_only_function<void(std::error_code, std::optional<T>)>;

    explicit Waiter(Resume resume) : resume_(std::move(resume)) {}
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    // A waiter dropped by its producer resumes its coroutine as aborted.
    ~Waiter() { cancel(); }

    // Resumes the coroutine with `value` (moving from it) unless the waiter is gone already.
    bool try_complete(T& value) {
        auto resume = take();
        if (!resume)
            return false;
        resume(std::error_code{}, std::move(value));
        return true;
    }

    void cancel() {
        if (auto resume = take())
            resume(asio::error::operation_aborted, std::nullopt);
    }

    bool gone() const {
        const support::MutexLock lock(mutex_);
        return !resume_;
    }

private:
    Resume take() {
        const support::MutexLock lock(mutex_);
        return std::exchange(resume_, nullptr);
    }

    mutable support::Mutex mutex_;
    Resume resume_ QUARVEL_GUARDED_BY(mutex_);
};

// Suspends the calling coroutine on a new Waiter that `enlist` hands to its producer (or completes
// at once). Cancellation of the coroutine resumes it with operation_aborted, thrown here.
template <class T, class Enlist>
asio::awaitable<T> wait_for(Enlist enlist) {
    auto initiate = [&enlist](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto executor = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
        auto waiter =
            std::make_shared<Waiter<T>>([handler = std::move(handler), executor](
                                            std::error_code error, std::optional<T> value) mutable {
                asio::post(executor, [handler = std::move(handler), error,
                                      value = std::move(value)]() mutable {
                    std::move(handler)(error, std::move(value));
                });
            });
        if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<Waiter<T>>(waiter)](asio::cancellation_type) {
                if (auto waiter = weak.lock())
                    waiter->cancel();
            });
        }
        enlist(std::move(waiter));
    };
    auto value = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                               void(std::error_code, std::optional<T>)>(
        initiate, asio::use_awaitable);
    co_return std::move(*value);
}

} // namespace quarvel::agent::runtime::detail

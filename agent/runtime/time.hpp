#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <type_traits>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quarvel::agent::runtime {

using Duration = std::chrono::steady_clock::duration;

// Suspends the calling task for `period`; cancellable like any wait.
asio::awaitable<void> sleep_for(Duration period);

// The time limit passed before the work finished.
struct TimedOut {};

namespace detail {

// An awaitable's value as a default-constructible one (void becomes std::monostate), as
// co_spawn's completion needs.
template <class T>
using Unit = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
asio::awaitable<std::optional<Unit<T>>> boxed(asio::awaitable<T> work) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(work);
        co_return std::monostate{};
    } else {
        co_return co_await std::move(work);
    }
}

} // namespace detail

// Runs `work` until `deadline` completes: its value, or TimedOut when the deadline comes first,
// in which case the work is cancelled (awaited blocking jobs run on unobserved, see run_blocking).
// An exception of the work, cancellation included, propagates.
template <class T>
asio::awaitable<std::expected<T, TimedOut>> until(asio::awaitable<void> deadline,
                                                  asio::awaitable<T> work) {
    namespace experimental = asio::experimental;
    auto executor = co_await asio::this_coro::executor;
    auto [order, error, value, deadline_error] =
        co_await experimental::make_parallel_group(
            asio::co_spawn(executor, detail::boxed(std::move(work)), experimental::deferred),
            asio::co_spawn(executor, std::move(deadline), experimental::deferred))
            .async_wait(experimental::wait_for_one(), asio::use_awaitable);
    (void)deadline_error;
    if (order[0] != 0)
        co_return std::unexpected(TimedOut{});
    if (error)
        std::rethrow_exception(error);
    if constexpr (std::is_void_v<T>)
        co_return std::expected<T, TimedOut>{};
    else
        co_return std::move(*value);
}

// Runs `work` under a time limit on the steady clock, as `until` does.
template <class T>
asio::awaitable<std::expected<T, TimedOut>> timeout(Duration limit, asio::awaitable<T> work) {
    auto limited = until(sleep_for(limit), std::move(work));
    co_return co_await std::move(limited);
}

} // namespace quarvel::agent::runtime

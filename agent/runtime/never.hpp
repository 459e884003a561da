#pragma once

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quarvel::agent::runtime {

// An operation that never completes and ends only when cancelled (operation_aborted is thrown).
// It stands in for a branch of a select that is not watched at the moment (no task to join, no
// room for another request), so the select keeps one shape.
template <class T>
asio::awaitable<T> never() {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, asio::steady_timer::time_point::max());
    for (;;)
        co_await timer.async_wait(asio::use_awaitable);
}

} // namespace quarvel::agent::runtime

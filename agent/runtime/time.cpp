/*
 * Waits on a steady timer made on the calling coroutine's executor; cancelling the coroutine ends
 * the wait.
 */
#include "agent/runtime/time.hpp"

#include <asio/steady_timer.hpp>

namespace quarvel::agent::runtime {

asio::awaitable<void> sleep_for(Duration period) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, period);
    co_await timer.async_wait(asio::use_awaitable);
}

} // namespace quarvel::agent::runtime

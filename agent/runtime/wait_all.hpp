#pragma once

#include <optional>
#include <tuple>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "agent/runtime/time.hpp"

namespace quarvel::agent::runtime {

namespace detail {

template <class T>
asio::awaitable<void> store(asio::awaitable<T> work, std::optional<Unit<T>>& into) {
    into = co_await boxed(std::move(work));
}

template <class... T, std::size_t... I>
asio::awaitable<std::tuple<Unit<T>...>> wait_all(std::index_sequence<I...>,
                                                 asio::awaitable<T>... work) {
    using namespace asio::experimental::awaitable_operators;
    std::tuple<std::optional<Unit<T>>...> values;
    co_await (store(std::move(work), std::get<I>(values)) && ...);
    co_return std::tuple<Unit<T>...>(std::move(*std::get<I>(values))...);
}

} // namespace detail

// Runs every operation concurrently on the calling task's executor and waits until all have
// finished; their values in argument order (std::monostate for void). When one throws (it was
// cancelled), the others are cancelled and the exception propagates; cancelling the caller
// cancels them all.
template <class... T>
asio::awaitable<std::tuple<detail::Unit<T>...>> wait_all(asio::awaitable<T>... work) {
    return detail::wait_all(std::index_sequence_for<T...>{}, std::move(work)...);
}

} // namespace quarvel::agent::runtime

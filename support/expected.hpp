#pragma once

// Passing errors on: the one idiom of the project for std::expected results.
//
//   QUARVEL_TRY(file.write(text));                   // returns write's error, if any
//   QUARVEL_TRY_ASSIGN(auto row, parse_row(element)); // declares row, or returns the error
//   QUARVEL_TRY_ASSIGN(state.version, next_version()); // assigns, or returns the error
//
// The expression is evaluated once into a local result (an lvalue is copied: hand over an rvalue,
// std::move(result), to avoid that). The error is moved into the caller's std::unexpected, so the
// caller's error type must be implicitly constructible from it: the one conversion of a library's
// error into an error that wraps it is a converting constructor of the wrapping type, never a
// hand-written forward.
//
// Coroutines end with `co_return` instead, and await in the same step:
//
//   QUARVEL_CO_TRY(check(row));                          // co_returns check's error, if any
//   QUARVEL_CO_TRY_ASSIGN(auto words, split(text));      // declares words, or co_returns the error
//   QUARVEL_CO_AWAIT_TRY_ASSIGN(auto sample, collect()); // awaits collect(), then the same
//
// Throughout the project an awaitable, and a lambda or other object an awaitable is made from, is
// named before it is awaited, never a temporary of the co_await expression: g++ 12 destroys such
// temporaries twice. That is why so many awaits in the agent take two lines.

#include <expected>
#include <utility>

#define QUARVEL_TRY(...) QUARVEL_TRY_WITH(return, __VA_ARGS__)

#define QUARVEL_TRY_ASSIGN(lhs, ...)                                                               \
    QUARVEL_TRY_ASSIGN_WITH(return, QUARVEL_TRY_CONCAT(quarvel_try_result_, __LINE__), lhs,        \
                                  __VA_ARGS__)

#define QUARVEL_CO_TRY(...) QUARVEL_TRY_WITH(co_return, __VA_ARGS__)

#define QUARVEL_CO_TRY_ASSIGN(lhs, ...)                                                            \
    QUARVEL_TRY_ASSIGN_WITH(co_return, QUARVEL_TRY_CONCAT(quarvel_try_result_, __LINE__), lhs,     \
                            __VA_ARGS__)

#define QUARVEL_CO_AWAIT_TRY_ASSIGN(lhs, ...)                                                      \
    auto QUARVEL_TRY_CONCAT(quarvel_try_awaitable_, __LINE__) = (__VA_ARGS__);                     \
    QUARVEL_TRY_ASSIGN_WITH(                                                                       \
        co_return, QUARVEL_TRY_CONCAT(quarvel_try_result_, __LINE__), lhs,                         \
        co_await std::move(QUARVEL_TRY_CONCAT(quarvel_try_awaitable_, __LINE__)))

// Implementation details: `exit` is return or co_return; a result that outlives the statement gets
// a name unique to its line.
#define QUARVEL_TRY_CONCAT(a, b) QUARVEL_TRY_CONCAT_TOKENS(a, b)
#define QUARVEL_TRY_CONCAT_TOKENS(a, b) a##b
#define QUARVEL_TRY_WITH(exit, ...)                                                                \
    do {                                                                                           \
        if (auto quarvel_try_result = (__VA_ARGS__); !quarvel_try_result) {                        \
            exit std::unexpected(std::move(quarvel_try_result).error());                           \
        }                                                                                          \
    } while (false)
#define QUARVEL_TRY_ASSIGN_WITH(exit, result, lhs, ...)                                            \
    auto result = (__VA_ARGS__);                                                                   \
    if (!result) {                                                                                 \
        exit std::unexpected(std::move(result).error());                                           \
    }                                                                                              \
    lhs = std::move(*result)

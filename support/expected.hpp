#pragma once

// Passing errors on: the one idiom of the project for std::expected results.
//
//   QUARVEL_TRY(file.write(text));                   // returns write's error, if any
//   QUARVEL_TRY_ASSIGN(auto row, parse_row(element)); // declares row, or returns the error
//   QUARVEL_TRY_ASSIGN(state.version, next_version()); // assigns, or returns the error
//
// The expression is evaluated once into a local result (an lvalue is copied: hand over an rvalue,
// std::move(result), to avoid that). The error is moved into the caller's std::unexpected, so the
// caller's error type must be constructible from it: a library converts the errors of the
// libraries below it explicitly, at its boundary. Both forms end a function with `return`;
// coroutines keep their own `co_return`.

#include <expected>
#include <utility>

#define QUARVEL_TRY(...)                                                                           \
    do {                                                                                           \
        if (auto quarvel_try_result = (__VA_ARGS__); !quarvel_try_result) {                        \
            return std::unexpected(std::move(quarvel_try_result).error());                         \
        }                                                                                          \
    } while (false)

#define QUARVEL_TRY_ASSIGN(lhs, ...)                                                               \
    QUARVEL_TRY_ASSIGN_NAMED(QUARVEL_TRY_CONCAT(quarvel_try_result_, __LINE__), lhs, __VA_ARGS__)

// Implementation details of QUARVEL_TRY_ASSIGN: the result gets a name unique to its line.
#define QUARVEL_TRY_CONCAT(a, b) QUARVEL_TRY_CONCAT_TOKENS(a, b)
#define QUARVEL_TRY_CONCAT_TOKENS(a, b) a##b
#define QUARVEL_TRY_ASSIGN_NAMED(result, lhs, ...)                                                 \
    auto result = (__VA_ARGS__);                                                                   \
    if (!result) {                                                                                 \
        return std::unexpected(std::move(result).error());                                         \
    }                                                                                              \
    lhs = std::move(*result)

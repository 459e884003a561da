/*
 * Checks every QUARVEL_TRY form against one table of cases: each form must pass a value on, or
 * return the callee's int error converted to Outer, and must evaluate its argument once. Input
 * counts evaluations through take. Ready counts its own live objects, so an awaitable that is
 * destroyed too often or left alive shows up as a nonzero count. Coroutine forms run through
 * Eager, which completes during the call, and finished gives them the same signature as the plain
 * forms.
 */
#include <coroutine>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/expected.hpp"

namespace quarvel {
namespace {

// A caller's error that wraps the callee's, as agent::Error wraps the libraries' errors.
struct Outer {
    // The macros return std::unexpected holding an int from functions that return Caller, which
    // compiles only because this converting constructor is implicit.
    Outer(int code) : code(code) {} // NOLINT(google-explicit-constructor): the one conversion
    int code;
};

// Long enough to live on the heap, so that a value destroyed twice is a double free.
const std::string text = "a value long enough to live on the heap";

using Source = std::expected<std::string, int>;
using Caller = std::expected<std::size_t, Outer>;

// A coroutine that runs to its end when called and keeps what it returned.
template <typename T>
class Eager {
public:
    struct promise_type {
        std::optional<T> result;
        Eager get_return_object() {
            return Eager(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        // Suspending at the end keeps the frame, and with it result, alive until the Eager is
        // destroyed.
        std::suspend_always final_suspend() noexcept { return {}; }
        template <typename U>
        void return_value(U&& value) {
            result.emplace(std::forward<U>(value));
        }
        void unhandled_exception() { std::terminate(); }
    };

    // Leaves the source empty so that only one Eager destroys the frame.
    Eager(Eager&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Eager& operator=(Eager&&) = delete;
    ~Eager() {
        if (handle_) {
            handle_.destroy();
        }
    }
    // Read only after the body has co_returned; every coroutine here finishes during the call
    // because Ready never suspends.
    T result() { return std::move(*handle_.promise().result); }

private:
    explicit Eager(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

// An awaitable that is ready at once; counts its live objects, moved-from ones included.
class Ready {
public:
    Ready(Source value, int& live)
        : value_(std::make_unique<Source>(std::move(value))), live_(&live) {
        ++*live_;
    }
    // A move counts as a new live object, so live returns to 0 only when every Ready, moved-from
    // ones included, has been destroyed.
    Ready(Ready&& other) noexcept : value_(std::move(other.value_)), live_(other.live_) {
        ++*live_;
    }
    Ready& operator=(Ready&&) = delete;
    ~Ready() { --*live_; }

    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    Source await_resume() { return std::move(*value_); }

private:
    std::unique_ptr<Source> value_;
    int* live_;
};

// Where each form gets its input: counts the evaluations of the forwarded expression.
struct Input {
    Source value;
    int evaluations = 0;
    int live_awaitables = 0;

    Source take() {
        ++evaluations;
        // Moving empties the stored string, so forms that discard the value take a copy before
        // calling take.
        return std::move(value);
    }
    Ready await_take() { return Ready(take(), live_awaitables); }
};

Caller plain_try(Input& in) {
    // QUARVEL_TRY discards the value, so the size comes from this copy made before take empties
    // the input.
    const auto copy = in.value;
    QUARVEL_TRY(in.take());
    return copy->size();
}

Caller plain_declare(Input& in) {
    QUARVEL_TRY_ASSIGN(const auto value, in.take());
    return value.size();
}

Caller plain_assign(Input& in) {
    std::string value;
    QUARVEL_TRY_ASSIGN(value, in.take());
    return value.size();
}

Eager<Caller> co_try(Input& in) {
    const auto copy = in.value;
    QUARVEL_CO_TRY(in.take());
    co_return copy->size();
}

Eager<Caller> co_declare(Input& in) {
    QUARVEL_CO_TRY_ASSIGN(const auto value, in.take());
    co_return value.size();
}

Eager<Caller> co_await_declare(Input& in) {
    QUARVEL_CO_AWAIT_TRY_ASSIGN(const auto value, in.await_take());
    co_return value.size();
}

Eager<Caller> co_await_assign(Input& in) {
    std::string value;
    QUARVEL_CO_AWAIT_TRY_ASSIGN(value, in.await_take());
    co_return value.size();
}

struct FormCase {
    const char* form;
    std::function<Caller(Input&)> run;
};

void PrintTo(const FormCase& c, std::ostream* out) {
    *out << c.form;
}

class TryForm : public testing::TestWithParam<FormCase> {};

TEST_P(TryForm, PassesTheValueOnOrReturnsTheConvertedErrorEvaluatingOnce) {
    const auto& c = GetParam();
    Input passing{.value = text};
    const auto passed = c.run(passing);
    ASSERT_TRUE(passed.has_value()) << passed.error().code;
    EXPECT_EQ(*passed, text.size());
    EXPECT_EQ(passing.evaluations, 1);
    // Zero means as many Ready objects were destroyed as were created along the way.
    EXPECT_EQ(passing.live_awaitables, 0);

    Input failing{.value = std::unexpected(3)};
    const auto failed = c.run(failing);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, 3);
    EXPECT_EQ(failing.evaluations, 1);
    EXPECT_EQ(failing.live_awaitables, 0);
}

template <Eager<Caller> (*coroutine)(Input&)>
Caller finished(Input& in) {
    // The temporary Eager lives to the end of the full expression, so its frame is destroyed only
    // after result() has moved the value out.
    return coroutine(in).result();
}

INSTANTIATE_TEST_SUITE_P(
    Expected, TryForm,
    testing::Values(FormCase{"QUARVEL_TRY", plain_try},
                    FormCase{"QUARVEL_TRY_ASSIGN declaring", plain_declare},
                    FormCase{"QUARVEL_TRY_ASSIGN assigning", plain_assign},
                    FormCase{"QUARVEL_CO_TRY", finished<co_try>},
                    FormCase{"QUARVEL_CO_TRY_ASSIGN declaring", finished<co_declare>},
                    FormCase{"QUARVEL_CO_AWAIT_TRY_ASSIGN declaring", finished<co_await_declare>},
                    FormCase{"QUARVEL_CO_AWAIT_TRY_ASSIGN assigning", finished<co_await_assign>}));

} // namespace
} // namespace quarvel

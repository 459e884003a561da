#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "agent/runtime/runtime.hpp"
#include "agent/runtime/time.hpp"

namespace quarvel::agent::runtime::testing {

// A generous bound for liveness only: a test that needs it has hung.
inline constexpr auto liveness_bound = std::chrono::seconds(60);

// A one-way switch that threads (blocking jobs, the test body) wait on.
class Gate {
public:
    void open() {
        open_.store(true);
        open_.notify_all();
    }
    bool is_open() const { return open_.load(); }
    void wait() const { open_.wait(false); }

private:
    std::atomic<bool> open_{false};
};

// Polls `condition` until it holds or the liveness bound passes.
template <class Condition>
bool eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + liveness_bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Polls `read` until it gives `expected` or the liveness bound passes; the failure shows what it
// gave last.
template <class Read, class T>
::testing::AssertionResult eventually_equal(Read read, const T& expected) {
    std::optional<std::invoke_result_t<Read&>> seen;
    if (eventually([&] { return seen.emplace(read()) == expected; })) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "waited for " << ::testing::PrintToString(expected)
                                         << "; saw " << ::testing::PrintToString(*seen);
}

class RuntimeTest : public ::testing::Test {
protected:
    RuntimeTest() : runtime_(*Runtime::create({.io_threads = 4, .blocking_threads = 4})) {}

    asio::any_io_executor executor() { return runtime_->executor(); }

    // Runs `body` as a task to its end; throws (failing the test) when it failed or hung.
    template <class T>
    T run(asio::awaitable<T> body) {
        auto outcome = runtime_->block_on(timeout(liveness_bound, std::move(body)));
        if (!outcome)
            throw std::runtime_error(outcome.error().message());
        if (!*outcome)
            throw std::runtime_error("test body did not finish within the liveness bound");
        if constexpr (!std::is_void_v<T>)
            return std::move(**outcome);
    }

    std::unique_ptr<Runtime> runtime_;
};

} // namespace quarvel::agent::runtime::testing

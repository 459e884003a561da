#pragma once

#include <csignal>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/signal_set.hpp>

namespace quarvel::agent::runtime {

// Watches stop signals (SIGINT and SIGTERM by default). Until a watch starts, the signals keep
// their default effect; from then on they are caught and reported here instead. A signal that
// arrives while nobody waits is kept for the next wait, and once one has arrived every wait
// completes at once.
class SignalWatch {
public:
    // Starts watching; fails when any of the signals cannot be watched.
    static std::expected<SignalWatch, std::error_code> start(const asio::any_io_executor& executor,
                                                             std::initializer_list<int> signals = {
                                                                 SIGINT, SIGTERM});

    // Waits for the first signal and yields its number.
    asio::awaitable<int> wait();

private:
    explicit SignalWatch(std::unique_ptr<asio::signal_set> signals)
        : signals_(std::move(signals)) {}

    std::unique_ptr<asio::signal_set> signals_;
    std::optional<int> received_;
};

} // namespace quarvel::agent::runtime

/*
 * Adds each requested signal to an Asio signal_set and turns any failure into an OS error code.
 * wait remembers the first signal delivered, so later waits return it at once.
 */
#include "agent/runtime/signal_watch.hpp"

#include <system_error>

#include <asio/use_awaitable.hpp>

#include "agent/runtime/os_error.hpp"

namespace quarvel::agent::runtime {

std::expected<SignalWatch, std::error_code>
SignalWatch::start(const asio::any_io_executor& executor, std::initializer_list<int> signals) {
    try {
        auto set = std::make_unique<asio::signal_set>(executor);
        for (int signal : signals) {
            std::error_code error;
            // The non-throwing add lets the loop stop at the first signal that cannot be watched
            // and return its error.
            set->add(signal, error);
            if (error)
                return std::unexpected(detail::os_error(error));
        }
        return SignalWatch(std::move(set));
    } catch (const std::system_error& e) {
        return std::unexpected(detail::os_error(e.code()));
    }
}

asio::awaitable<int> SignalWatch::wait() {
    if (!received_)
        received_ = co_await signals_->async_wait(asio::use_awaitable);
    co_return *received_;
}

} // namespace quarvel::agent::runtime

#pragma once

#include <system_error>

#include <asio/error.hpp>

namespace quarvel::agent::runtime::detail {

// An operating-system error as Asio reports it, in the standard system category, so that callers
// can compare it with std::errc values.
inline std::error_code os_error(const std::error_code& error) {
    if (error.category() == asio::error::get_system_category())
        return {error.value(), std::system_category()};
    return error;
}

} // namespace quarvel::agent::runtime::detail

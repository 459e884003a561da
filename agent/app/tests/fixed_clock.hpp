#pragma once

#include <chrono>

namespace quarvel::agent::app::logging {

// A clock stopped at 2024-02-29T23:59:07Z.
inline std::chrono::system_clock::time_point fixed_clock() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1709251147));
}

} // namespace quarvel::agent::app::logging

#pragma once

#include <chrono>
#include <memory>

#include "snmp/engine_runtime.hpp"

namespace quarvel::snmp::testing_seam {

// An engine seam whose clock the test moves and whose random source returns a fixed value.
struct ManualSeam {
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>();
    std::uint64_t random = 0;

    EngineSeam seam() const {
        return EngineSeam{[now = now] { return *now; },
                          [value = random]() -> Result<std::uint64_t> {
                              return value;
                          }};
    }
    void advance(std::chrono::steady_clock::duration by) const { *now += by; }
};

} // namespace quarvel::snmp::testing_seam

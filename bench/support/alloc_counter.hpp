#pragma once

#include <cstdint>

namespace quarvel::bench {

// Heap allocations made by this process so far (operator new calls).
std::uint64_t allocations();

} // namespace quarvel::bench

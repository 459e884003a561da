// Counts heap allocations so benchmarks can report allocations per operation.
#include "bench/support/alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> count{0};
}

namespace quarvel::bench {
std::uint64_t allocations() {
    return count.load(std::memory_order_relaxed);
}
} // namespace quarvel::bench

// Each call bumps the counter before malloc, so a failed allocation still counts; a zero-byte
// request asks malloc for one byte to get a distinct pointer.
void* operator new(std::size_t size) {
    count.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized form also frees, as memory comes from malloc.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

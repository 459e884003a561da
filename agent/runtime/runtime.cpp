/*
 * create picks the I/O thread count, registers the blocking pool as a service of the I/O context,
 * and starts threads that each run the context. drain and stop both release the work guard. drain
 * only waits for the threads to end on their own; stop halts the context and joins them.
 */
#include "agent/runtime/runtime.hpp"

#include <algorithm>
#include <sched.h>

#include "agent/runtime/os_error.hpp"

namespace quarvel::agent::runtime {

namespace {

std::size_t processor_count() {
    cpu_set_t allowed;
    // Counts the processors this process may run on, which can be fewer than the machine has. The
    // hardware count is the fallback, and it is raised to at least 1 because it may report 0.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return static_cast<std::size_t>(std::max(CPU_COUNT(&allowed), 1));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

} // namespace

std::expected<std::unique_ptr<Runtime>, std::error_code>
Runtime::create(const RuntimeOptions& options) {
    try {
        auto threads = options.io_threads == 0 ? processor_count() : options.io_threads;
        std::unique_ptr<Runtime> runtime(new Runtime(threads));
        runtime->start(threads, options.blocking_threads);
        return runtime;
    } catch (const std::system_error& e) {
        // Failing to create threads, descriptors or services shows up as std::system_error; it is
        // returned as a value in the system category.
        return std::unexpected(detail::os_error(e.code()));
    }
}

Runtime::Runtime(std::size_t io_threads)
    : io_(static_cast<int>(io_threads)), keep_running_(io_.get_executor()) {}

// A failure part way leaves the threads started so far to the destructor.
void Runtime::start(std::size_t io_threads, std::size_t blocking_threads) {
    asio::make_service<BlockingPool>(io_, blocking_threads);
    for (std::size_t i = 0; i < io_threads; ++i) {
        threads_.emplace_back([this] {
            for (;;) {
                try {
                    // run returns only when the context runs out of work or is stopped. drain
                    // waits on ended_threads_, which counts these returns.
                    io_.run();
                    const support::MutexLock lock(mutex_);
                    ++ended_threads_;
                    ended_.notify_all();
                    return;
                } catch (...) {
                    // A completion handler threw; the thread keeps serving.
                }
            }
        });
    }
}

Runtime::~Runtime() {
    stop();
}

bool Runtime::drain(std::chrono::milliseconds limit) {
    keep_running_.reset();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    support::UniqueLock lock(mutex_);
    while (ended_threads_ < threads_.size()) {
        if (!lock.wait_until(ended_, deadline)) {
            return ended_threads_ == threads_.size();
        }
    }
    return true;
}

void Runtime::stop() {
    keep_running_.reset();
    io_.stop();
    for (auto& thread : threads_)
        if (thread.joinable())
            thread.join();
    threads_.clear();
}

} // namespace quarvel::agent::runtime

/*
 * Keeps one process-wide sink behind a mutex.
 */
#include "agent/framework/log.hpp"

#include <mutex>

namespace quarvel::agent::log {
namespace {

std::mutex sink_mutex;
std::shared_ptr<Sink> installed;

} // namespace

void set_sink(std::shared_ptr<Sink> sink) {
    const std::lock_guard lock(sink_mutex);
    installed = std::move(sink);
}

std::shared_ptr<Sink> sink_for(Level level) {
    std::shared_ptr<Sink> sink;
    {
        const std::lock_guard lock(sink_mutex);
        // Copied under the lock, so a sink replaced by set_sink stays alive until the caller drops
        // it, and enabled runs outside the lock.
        sink = installed;
    }
    return sink && sink->enabled(level) ? sink : nullptr;
}

} // namespace quarvel::agent::log

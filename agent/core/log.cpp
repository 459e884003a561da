/*
 * Keeps the facade's single sink behind a mutex, with the atomic maximum level beside it.
 * Installing a sink opens every level and removing it closes all of them. Each check reads the
 * level before it takes a copy of the sink.
 */
#include "agent/core/log.hpp"

#include "support/mutex.hpp"

namespace quarvel::agent::log {
namespace {

support::Mutex sink_mutex;
std::shared_ptr<Sink> installed QUARVEL_GUARDED_BY(sink_mutex);

} // namespace

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    case Level::Trace:
        return "TRACE";
    }
    return "TRACE";
}

void set_sink(std::shared_ptr<Sink> sink) {
    // A sink opens the facade to 5 (Trace); nullptr closes it to 0, so record() returns before
    // formatting anything.
    const auto opened = static_cast<std::uint8_t>(sink ? Level::Trace : Level{0});
    {
        const support::MutexLock lock(sink_mutex);
        installed = std::move(sink);
    }
    set_max_level(opened);
}

std::shared_ptr<Sink> sink_for(Level level) {
    std::shared_ptr<Sink> sink;
    {
        const support::MutexLock lock(sink_mutex);
        // The copy keeps the sink alive after the lock is released, even if set_sink replaces it
        // meanwhile.
        sink = installed;
    }
    return sink && sink->enabled(level) ? sink : nullptr;
}

void set_max_level(std::uint8_t level) {
    detail::max_level.store(level, std::memory_order_relaxed);
}

bool enabled(Level level) {
    return static_cast<std::uint8_t>(level) <= max_level() && sink_for(level) != nullptr;
}

} // namespace quarvel::agent::log

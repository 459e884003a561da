#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/core/log.hpp"

namespace quarvel::agent::testing {

// While it lives, the process's log records at `level` and above are kept in memory, each as
// "LEVEL target - message" with the level padded to five columns, as in the agent's log lines.
class LogCapture {
public:
    explicit LogCapture(log::Level level = log::Level::Warn)
        : sink_(std::make_shared<Sink>(level)) {
        log::set_sink(sink_);
    }
    ~LogCapture() { log::set_sink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        const std::lock_guard lock(sink_->mutex);
        return sink_->lines;
    }

private:
    struct Sink final : log::Sink {
        explicit Sink(log::Level level) : level(level) {}
        bool enabled(log::Level record) const override { return record <= level; }
        void write(log::Level record, std::string_view target, std::string_view message) override {
            const std::lock_guard lock(mutex);
            lines.push_back(fmt::format("{:<5} {} - {}", log::level_name(record), target, message));
        }
        log::Level level;
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };

    std::shared_ptr<Sink> sink_;
};

} // namespace quarvel::agent::testing

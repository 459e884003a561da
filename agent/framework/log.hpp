#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace quarvel::agent::log {

enum class Level : std::uint8_t { Error, Warn, Info, Debug, Trace };

// Where records go. The agent's logger installs one at start-up; until then nothing is logged.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool enabled(Level level) const = 0;
    virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs the process-wide sink (nullptr removes it).
void set_sink(std::shared_ptr<Sink> sink);

// The process-wide sink, or nullptr; a record is built only when it is enabled for the level.
std::shared_ptr<Sink> sink_for(Level level);

} // namespace quarvel::agent::log

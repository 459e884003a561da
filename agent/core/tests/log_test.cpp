/*
 * Drives the logging facade through one installed sink: first the sink's own filter, then a
 * narrowed maximum level, then removal. Each step is checked by how many lines the capture holds.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/core/log.hpp"

namespace quarvel::agent::log {
namespace {

// Keeps the records of Info and above.
class Capture : public Sink {
public:
    bool enabled(Level level) const override { return level <= Level::Info; }
    void write(Level level, std::string_view target, std::string_view message) override {
        lines.push_back(fmt::format("{} {} {}", level_name(level), target, message));
    }
    std::vector<std::string> lines;
};

TEST(LogFacade, InstalledSinkReceivesTheRecordsItAccepts) {
    const auto capture = std::make_shared<Capture>();
    set_sink(capture);
    EXPECT_TRUE(enabled(Level::Info));
    // set_sink opened the facade to Trace, so Debug is refused only by Capture's Info cutoff.
    EXPECT_FALSE(enabled(Level::Debug));
    warn(target_managed_object, "provider {} failed", "sys");
    debug(target_runtime, "dropped");
    EXPECT_EQ(capture->lines, std::vector<std::string>{
                                  "WARN quarvel_snmp_agent::managed_object provider sys failed"});

    set_max_level(static_cast<std::uint8_t>(Level::Error));
    // Warn (2) is above the maximum of Error (1), so record() returns before the sink sees it.
    warn("t", "above the maximum level");
    EXPECT_EQ(capture->lines.size(), 1u);

    set_sink(nullptr);
    // Removing the sink closes the facade to 0 as well as dropping the sink.
    EXPECT_EQ(max_level(), 0);
    EXPECT_FALSE(enabled(Level::Error));
    error("t", "nowhere to go");
    EXPECT_EQ(capture->lines.size(), 1u);
}

} // namespace
} // namespace quarvel::agent::log

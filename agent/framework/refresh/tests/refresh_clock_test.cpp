/*
 * Checks uptime_ticks: whole hundredths of a second, remainder dropped, negative durations as
 * zero.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "agent/framework/refresh/refresh_clock.hpp"

namespace quarvel::agent {
namespace {

using namespace std::chrono_literals;

TEST(UptimeTicks, CountHundredthsAndSaturate) {
    EXPECT_EQ(uptime_ticks(1s), 100u);
    EXPECT_EQ(uptime_ticks(1999ms), 199u);
    // 497 days and 3 hours make 4295160000 hundredths, above 4294967295, so the count saturates.
    EXPECT_EQ(uptime_ticks(std::chrono::hours(24 * 497 + 3)), 4294967295u);
    EXPECT_EQ(uptime_ticks(std::chrono::hours(24 * 497)), 4294080000u);
    EXPECT_EQ(uptime_ticks(-1s), 0u);
}

} // namespace
} // namespace quarvel::agent

/*
 * Checks that AuthoritativeEngineRuntime refuses bad engine IDs and boot counts, and tests its
 * engine-time clock and salt counter. The tests use a ManualSeam, where the test sets the time and
 * the starting random value. The last test checks that two calls to system_random_u64 give
 * different results. create returns a result that holds either a handle (reached with ->) or the
 * Error it was refused with.
 */
#include <gtest/gtest.h>

#include "snmp/engine_runtime.hpp"
#include "snmp/tests/manual_seam.hpp"

namespace quarvel::snmp {
namespace {

using namespace std::chrono_literals;

using testing_seam::ManualSeam;

// The table tests each limit from both sides: IDs of 5 and 32 octets pass and 4 and 33 fail. Boots
// of 2147483647 passes and 2147483648 fails.
TEST(AuthoritativeEngineRuntime, RefusesEngineIdLengthsAndBoots) {
    struct Case {
        std::size_t id_length;
        std::uint32_t boots;
        std::string_view error; // empty: accepted
    };
    const Case cases[] = {
        {5, 0, ""},
        {32, 2147483647, ""},
        {4, 1, "agent engine ID must contain 5 to 32 octets"},
        {33, 1, "agent engine ID must contain 5 to 32 octets"},
        {12, 2147483648U, "agent engine boots exceeds 2147483647"},
    };
    for (const auto& c : cases) {
        auto runtime = AuthoritativeEngineRuntime::create(Bytes(c.id_length, 1), c.boots);
        if (c.error.empty()) {
            EXPECT_TRUE(runtime.has_value()) << c.id_length;
        } else {
            ASSERT_FALSE(runtime.has_value()) << c.error;
            // The refusal must equal Error::config with exactly the table's text, so the wording
            // of the message is part of what is checked.
            EXPECT_EQ(runtime.error(), Error::config(std::string(c.error)));
        }
    }
}

TEST(AuthoritativeEngineRuntime, EngineTimeCountsWholeSecondsUpToTheCap) {
    ManualSeam manual;
    auto runtime = AuthoritativeEngineRuntime::create(Bytes(8, 1), 3, manual.seam());
    ASSERT_TRUE(runtime.has_value());
    EXPECT_EQ((*runtime)->engine_time(), 0U);
    // 1999 ms gives an engine time of 1, not 2, so the runtime counts only whole seconds and drops
    // the fraction.
    manual.advance(1999ms);
    EXPECT_EQ((*runtime)->engine_time(), 1U);
    // Three billion seconds is more than 2^31 - 1, so engine time must stop at 2147483647 rather
    // than wrap around; boots keeps its creation value.
    manual.advance(std::chrono::seconds(3000000000LL));
    EXPECT_EQ((*runtime)->engine_time(), 2147483647U);
    EXPECT_EQ((*runtime)->engine_boots(), 3U);
}

TEST(AuthoritativeEngineRuntime, SaltCounterStartsAtTheRandomValueAndWraps) {
    ManualSeam manual;
    // The counter starts at the all-ones value: it is returned first, then wraps to 0, then
    // reaches 1. So next_salt returns the current value and then adds one modulo 2^64.
    manual.random = ~std::uint64_t{0};
    auto runtime = AuthoritativeEngineRuntime::create(Bytes(8, 1), 1, manual.seam());
    ASSERT_TRUE(runtime.has_value());
    EXPECT_EQ((*runtime)->next_salt(), ~std::uint64_t{0});
    EXPECT_EQ((*runtime)->next_salt(), 0U);
    EXPECT_EQ((*runtime)->next_salt(), 1U);
}

TEST(AuthoritativeEngineRuntime, SystemRandomStartsDiffer) {
    auto first = system_random_u64();
    auto second = system_random_u64();
    // Both calls must succeed before their values are compared.
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
}

} // namespace
} // namespace quarvel::snmp

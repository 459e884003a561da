/*
 * Checks that wire integers for RowStatus and StorageType decode only within each type's range.
 * Every number in one table goes through both decoders. The types share the table because their
 * ranges overlap at 2 to 4.
 */
#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "agent/core/row_values.hpp"

namespace quarvel::agent {
namespace {

// The Integer32 extremes check that the range tests hold at both ends without wrapping around.
constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
constexpr auto highest = std::numeric_limits<std::int32_t>::max();

struct DecodeCase {
    std::int32_t wire;
    std::optional<RowStatus> status;
    std::optional<StorageType> storage;
};

// Every number the two types name decodes to its value; every other number, the ends of
// Integer32 included, decodes to nothing.
constexpr DecodeCase decode_cases[] = {
    {lowest, std::nullopt, std::nullopt},
    {-1, std::nullopt, std::nullopt},
    {0, std::nullopt, std::nullopt},
    {1, RowStatus::active, std::nullopt},
    {2, RowStatus::not_in_service, StorageType::volatile_storage},
    {3, RowStatus::not_ready, StorageType::non_volatile},
    {4, RowStatus::create_and_go, StorageType::permanent},
    {5, RowStatus::create_and_wait, std::nullopt},
    {6, RowStatus::destroy, std::nullopt},
    {7, std::nullopt, std::nullopt},
    {highest, std::nullopt, std::nullopt},
};

TEST(RowValues, WireNumbersDecodeOnlyWithinTheirType) {
    for (const auto& c : decode_cases) {
        // Streams the wire number so a failure names its row.
        EXPECT_EQ(row_status_from(c.wire), c.status) << c.wire;
        EXPECT_EQ(storage_type_from(c.wire), c.storage) << c.wire;
    }
}

} // namespace
} // namespace quarvel::agent

#pragma once

#include <cstdint>

// The SNMPv2-TC RowStatus and StorageType numbers that the agent's writable tables and its
// configuration rows share.
namespace quarvel::agent {

namespace row_status {
inline constexpr std::int32_t active = 1;
inline constexpr std::int32_t not_in_service = 2;
inline constexpr std::int32_t not_ready = 3;
inline constexpr std::int32_t create_and_go = 4;
inline constexpr std::int32_t create_and_wait = 5;
inline constexpr std::int32_t destroy = 6;
} // namespace row_status

namespace storage_type {
inline constexpr std::int32_t volatile_storage = 2;
inline constexpr std::int32_t non_volatile = 3;
inline constexpr std::int32_t permanent = 4;
} // namespace storage_type

} // namespace quarvel::agent

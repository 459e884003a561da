#pragma once

#include <cstdint>
#include <optional>
#include <utility>

// The SNMPv2-TC RowStatus and StorageType values that the agent's writable tables and its
// configuration rows share, numbered as on the wire.
namespace quarvel::agent {

enum class RowStatus : std::int32_t {
    active = 1,
    not_in_service = 2,
    not_ready = 3,
    create_and_go = 4,
    create_and_wait = 5,
    destroy = 6,
};

enum class StorageType : std::int32_t {
    volatile_storage = 2,
    non_volatile = 3,
    permanent = 4,
};

// The RowStatus a wire integer names; nothing for a number outside 1..6.
constexpr std::optional<RowStatus> row_status_from(std::int32_t value) {
    if (value < std::to_underlying(RowStatus::active) ||
        value > std::to_underlying(RowStatus::destroy)) {
        return std::nullopt;
    }
    return static_cast<RowStatus>(value);
}

// The StorageType a wire integer names; nothing for other(1), readOnly(5) and numbers outside
// the type.
constexpr std::optional<StorageType> storage_type_from(std::int32_t value) {
    if (value < std::to_underlying(StorageType::volatile_storage) ||
        value > std::to_underlying(StorageType::permanent)) {
        return std::nullopt;
    }
    return static_cast<StorageType>(value);
}

} // namespace quarvel::agent

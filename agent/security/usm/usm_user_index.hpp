#pragma once

// The row index of usmUserTable: engine-id length, engine-id octets, name length, name octets,
// one arc each.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quarvel::agent::usm {

// The user name a suffix addresses in a row of `engine_id`; nothing for another engine id, an
// arc above 255, a name that is not UTF-8 or anything after the name. With `bounded_name` the
// name must also hold 1 to 32 octets.
std::optional<std::string> decode_row_index(std::span<const std::uint32_t> suffix,
                                            std::span<const std::uint8_t> engine_id,
                                            bool bounded_name);

} // namespace quarvel::agent::usm

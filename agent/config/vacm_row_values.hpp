#pragma once

#include <cstdint>
#include <string_view>

#include "agent/core/error.hpp"
#include "agent/core/row_values.hpp"

// The textual forms of the values in managed VACM rows. Every reader trims the text and accepts
// its keywords in any letter case; errors show the lower-cased text.
namespace quarvel::agent::config {

// v1/snmpv1 1, v2c/snmpv2c 2, usm/snmpv3 3, any 0 (when allowed), or a signed decimal number of at
// least 1 (0 when any is allowed).
Result<std::int32_t> parse_security_model(std::string_view text, bool allow_any);

// 1/noAuthNoPriv, 2/authNoPriv or 3/authPriv.
Result<std::int32_t> parse_security_level_value(std::string_view text);

// 2/volatile or 3/nonVolatile.
Result<StorageType> parse_storage_type(std::string_view text);

// 1/active, 2/notInService or 3/notReady.
Result<RowStatus> parse_row_status(std::string_view text);

} // namespace quarvel::agent::config

#pragma once

// The MIB compiler's own text forms. Case folding, white space and UTF-8 are snmp/text.hpp's and
// snmp/utf8.hpp's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::mib {

// `text` with every octet that is not part of well-formed UTF-8 replaced by U+FFFD, one for each
// such octet (a file name's label).
std::string lossy_utf8(std::string_view text);

// An unsigned 32-bit decimal number: an optional "+" and digits, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text);

} // namespace quarvel::mib

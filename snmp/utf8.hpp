#pragma once

#include <cstdint>
#include <span>

namespace quarvel::snmp {

// True when the octets are well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> octets);

} // namespace quarvel::snmp

#pragma once

#include <optional>
#include <string_view>

#include "snmp/value.hpp"

namespace quarvel::agent::host_system {

// The DateAndTime octets of an unknown time: year 0, 1 January, 00:00:00.0, no zone.
snmp::Bytes unknown_date_and_time();

// The DateAndTime octets (RFC 2579) of a "YYYY-MM-DDThh:mm:ss" text with its zone ("Z", "+hhmm",
// "-hh:mm"), white space around it allowed; nothing for any other text or an impossible date.
std::optional<snmp::Bytes> parse_date_and_time(std::string_view text);

} // namespace quarvel::agent::host_system

#pragma once

// The first line of /proc/net/tcp and /proc/net/udp, as far as the collectors read it.

#include <string_view>

namespace quarvel::agent::mib2::proc_net_text {

inline constexpr std::string_view socket_table_header = "  sl  local_address rem_address   st\n";

} // namespace quarvel::agent::mib2::proc_net_text

#pragma once

#include <string>
#include <string_view>

namespace quarvel::agent::config {

// A copy with the ASCII letters A-Z turned into a-z; every other octet kept.
std::string ascii_lower(std::string_view text);

} // namespace quarvel::agent::config

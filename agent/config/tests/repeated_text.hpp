#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarvel::agent::config {

// `text` written `count` times in a row.
inline std::string repeated(std::string_view text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

} // namespace quarvel::agent::config

#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "snmp/value.hpp"

namespace quarvel::snmp::testing_hex {

// Octets from hexadecimal text; spaces are skipped.
inline Bytes hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (c == ' ') {
            continue;
        }
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return out;
}

// Lower-case hexadecimal text of octets.
inline std::string to_hex(std::span<const std::uint8_t> octets) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto octet : octets) {
        out.push_back(digits[octet >> 4]);
        out.push_back(digits[octet & 0x0F]);
    }
    return out;
}

inline std::span<const std::uint8_t> text_octets(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace quarvel::snmp::testing_hex

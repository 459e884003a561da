#pragma once

// Hex text helpers for the codec tests: "30 03 02 01 00" <-> octets.

#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "snmp/text.hpp"
#include "snmp/value.hpp"

namespace quarvel::snmp::testing_hex {

// Octets from hex digits; blanks between them are ignored.
inline Bytes hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (is_ascii_white_space(c)) {
            continue;
        }
        int digit = c >= '0' && c <= '9' ? c - '0' : lower_ascii(c) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return out;
}

// Upper-case hex digits separated by blanks.
inline std::string to_hex(std::span<const std::uint8_t> octets) {
    std::string out;
    for (std::uint8_t b : octets) {
        out += fmt::format("{}{:02X}", out.empty() ? "" : " ", b);
    }
    return out;
}

// Lower-case hex digits without separators, as key and digest vectors are printed.
inline std::string lower_hex(std::span<const std::uint8_t> octets) {
    std::string out;
    for (std::uint8_t b : octets) {
        out += fmt::format("{:02x}", b);
    }
    return out;
}

// The octets of a text.
inline std::span<const std::uint8_t> text_octets(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace quarvel::snmp::testing_hex

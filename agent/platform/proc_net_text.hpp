#pragma once

// Small scanners for the /proc/net tables: lines and white-space separated columns as views into
// the file's bytes, and the number forms the kernel writes. Nothing here allocates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarvel::agent::platform {

// Takes the next line off `text` (a carriage return before the line feed dropped); nothing once
// `text` is exhausted.
std::optional<std::string_view> take_line(std::string_view& text);

// The first `N` columns of `line`, split at runs of white space, and how many there were (at most
// `N`; `count == N` tells that at least `N` columns exist).
template <std::size_t N>
struct Columns {
    std::array<std::string_view, N> at{};
    std::size_t count = 0;
};

// The next white-space separated word of `text`, taken off it; empty when none is left.
std::string_view take_word(std::string_view& text);

template <std::size_t N>
Columns<N> split_columns(std::string_view line) {
    Columns<N> out;
    while (out.count < N) {
        const auto word = take_word(line);
        if (word.empty()) {
            break;
        }
        out.at[out.count++] = word;
    }
    return out;
}

// Hexadecimal digits (either case, an optional leading "+") fitting `bits` bits.
std::optional<std::uint32_t> parse_hex(std::string_view text, unsigned bits);

// Decimal digits (an optional leading "+") fitting 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// A signed 64-bit decimal number (an optional sign, then digits).
std::optional<std::int64_t> parse_i64(std::string_view text);

// An IPv4 address as the kernel renders it on a little-endian host: exactly eight hexadecimal
// characters (a leading "+" among them), the value's least significant byte the first octet.
std::optional<std::array<std::uint8_t, 4>> parse_host_order_ipv4(std::string_view text);

// Whether `bytes` is well-formed UTF-8.
bool is_utf8(std::string_view bytes);

} // namespace quarvel::agent::platform

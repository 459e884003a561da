/*
 * Scans the /proc/net tables' text as views into the caller's bytes: lines and words are cut off
 * the front of a view the caller passes by reference. Numbers go through one from_chars wrapper
 * that settles the sign rules, and the hex parser also serves the address parser. The UTF-8 check
 * tests eight ASCII octets at once and hands anything else to the snmp decoder.
 */
#include "agent/platform/proc_net_text.hpp"

#include <charconv>
#include <cstring>
#include <string>

#include "snmp/text.hpp"
#include "snmp/utf8.hpp"

namespace quarvel::agent::platform {
namespace {

// Strips one leading '+', which from_chars does not accept, and demands that the digits fill the
// view: "12x" and "+" both give nothing.
template <class Number>
std::optional<Number> parse_whole(std::string_view text, int base) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    // from_chars takes a "-" for signed types only; the digits must follow at once.
    if (text.empty() || text.front() == '+' || (text.front() == '-' && base == 16)) {
        return std::nullopt;
    }
    Number value{};
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::string_view> take_line(std::string_view& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // A last line without a line feed is taken whole, so "a\r\nb" gives "a" then "b", and a final
    // "b\r" keeps its carriage return.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

std::string_view take_word(std::string_view& text) {
    std::size_t begin = 0;
    while (begin < text.size() && snmp::is_ascii_white_space(text[begin])) {
        ++begin;
    }
    std::size_t end = begin;
    while (end < text.size() && !snmp::is_ascii_white_space(text[end])) {
        ++end;
    }
    const auto word = text.substr(begin, end - begin);
    // Only up to the word's end is removed, so the separator after it stays; on a view of only
    // white space the whole view is consumed and the word is empty.
    text.remove_prefix(end);
    return word;
}

std::optional<std::uint32_t> parse_hex(std::string_view text, unsigned bits) {
    const auto value = parse_whole<std::uint32_t>(text, 16);
    // The bits < 32 test keeps the shift defined; with bits 8, "FF" passes and "100" fails because
    // 256 >> 8 is 1.
    if (!value || (bits < 32 && *value >> bits != 0)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('-')) {
        return std::nullopt;
    }
    return parse_whole<std::uint32_t>(text, 10);
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
    // parse_whole strips one '+' and then takes a '-' for signed types, so "+-5" must be refused
    // here.
    if (text.starts_with('+') && text.size() > 1 && text[1] == '-') {
        return std::nullopt;
    }
    return parse_whole<std::int64_t>(text, 10);
}

std::optional<std::array<std::uint8_t, 4>> parse_host_order_ipv4(std::string_view text) {
    if (text.size() != 8) {
        return std::nullopt;
    }
    const auto value = parse_hex(text, 32);
    if (!value) {
        return std::nullopt;
    }
    // The least significant byte goes first: "0100007F" is 0x0100007F and gives octets 7F 00 00
    // 01, that is 127.0.0.1.
    return std::array<std::uint8_t, 4>{
        static_cast<std::uint8_t>(*value), static_cast<std::uint8_t>(*value >> 8),
        static_cast<std::uint8_t>(*value >> 16), static_cast<std::uint8_t>(*value >> 24)};
}

bool is_utf8(std::string_view bytes) {
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    while (!bytes.empty()) {
        // ASCII runs dominate the kernel's tables: eight octets at a time while they last.
        std::uint64_t word = high_bits;
        if (bytes.size() >= sizeof word) {
            std::memcpy(&word, bytes.data(), sizeof word);
        }
        if ((word & high_bits) == 0) {
            bytes.remove_prefix(sizeof word);
            continue;
        }
        if (static_cast<unsigned char>(bytes.front()) < 0x80) {
            bytes.remove_prefix(1);
            continue;
        }
        const auto decoded = snmp::decode_utf8(bytes);
        if (!decoded) {
            return false;
        }
        bytes.remove_prefix(decoded->length);
    }
    return true;
}

} // namespace quarvel::agent::platform

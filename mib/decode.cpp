/*
 * Turns MIB file bytes into UTF-32 code points, picking the encoding from a byte-order mark or,
 * lacking one, from the zero bytes among the first six bytes. UTF-8 is decoded one code point at a
 * time by snmp::decode_utf8. UTF-16 is assembled from byte pairs, with surrogate pairing checked
 * here. Everything else maps each byte to the code point of equal value. Failures return Encoding
 * diagnostics from encoding_error.
 */
#include "mib/decode.hpp"

#include "snmp/utf8.hpp"

namespace quarvel::mib {
namespace {

// Stops at the first sequence decode_utf8 rejects. Reserving the byte count is an upper bound,
// since each code point takes at least one byte.
MibResult<std::u32string> decode_utf8(std::span<const unsigned char> b) {
    std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
    std::u32string out;
    out.reserve(b.size());
    while (!text.empty()) {
        const auto point = snmp::decode_utf8(text);
        if (!point) {
            return std::unexpected(encoding_error("invalid UTF-8 MIB"));
        }
        out.push_back(point->value);
        text.remove_prefix(point->length);
    }
    return out;
}

MibResult<std::u32string> decode_utf16(std::span<const unsigned char> b, bool little_endian) {
    if (b.size() % 2 != 0) {
        return std::unexpected(encoding_error("UTF-16 MIB contains an incomplete code unit"));
    }
    auto unit = [&](std::size_t i) -> char32_t {
        // For little-endian input, the bytes 0x41 0x00 give the unit 0x0041.
        return little_endian ? b[2 * i] | (b[2 * i + 1] << 8) : (b[2 * i] << 8) | b[2 * i + 1];
    };
    const std::size_t units = b.size() / 2;
    std::u32string out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        char32_t u = unit(i);
        if (u < 0xD800 || u > 0xDFFF) {
            out.push_back(u);
            continue;
        }
        // A high surrogate (D800 to DBFF) must be followed by a low one (DC00 to DFFF). A lone low
        // surrogate, or a high surrogate in the last unit, is rejected. For example, D83D DE00
        // gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (u > 0xDBFF || i + 1 == units || unit(i + 1) < 0xDC00 || unit(i + 1) > 0xDFFF) {
            return std::unexpected(encoding_error("invalid UTF-16 MIB"));
        }
        out.push_back(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
        ++i;
    }
    return out;
}

} // namespace

MibError encoding_error(std::string message) {
    return MibError::parse(make_diagnostic(std::move(message), "<bytes>", std::nullopt, 1, 1,
                                           Severity::Error, DiagnosticKind::Encoding));
}

MibResult<std::u32string> decode_mib_bytes(std::span<const unsigned char> b) {
    const std::size_t n = b.size();
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        return decode_utf8(b.subspan(3));
    }
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        return decode_utf16(b.subspan(2), true);
    }
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        return decode_utf16(b.subspan(2), false);
    }
    // Zeros at offsets 1, 3 and 5 read as little-endian UTF-16, and zeros at 0, 2 and 4 as
    // big-endian. Six zero bytes take the little-endian branch, and inputs shorter than six bytes
    // are never detected this way.
    if (n >= 6 && b[1] == 0 && b[3] == 0 && b[5] == 0) {
        return decode_utf16(b, true);
    }
    if (n >= 6 && b[0] == 0 && b[2] == 0 && b[4] == 0) {
        return decode_utf16(b, false);
    }
    // UTF-8 without a mark also lands here, so each byte of a multi-byte sequence becomes a
    // separate character.
    return std::u32string(b.begin(), b.end());
}

} // namespace quarvel::mib
